// tests/sim/start_check_test.cpp: the start check against zupsim: typing, the wait, the report and its order.
#include "sim/start_check.h"

#include <gtest/gtest.h>

#include "eval/variable_table.h"
#include "tests/sim/sim_link_fixture.h"

namespace zup::testing {
namespace {

const char kModel[] =
    "integer COUNT 7\n"
    "real LEVEL 2.5\n"
    "text UNIT \"tank 1\"\n";

const char kReportHead[] =
    "\nzup: The following model variables are not known,\n"
    "     or have invalid types:\n\n";

// A clock that moves one second each time it is read, so a wait of 20 seconds passes at once.
int64_t racingClock() {
  static int64_t second = 0;
  return ++second;
}

int32_t checkCapturingReport(std::string& report) {
  ::testing::internal::CaptureStderr();
  int32_t result = checkModelVariables();
  report = ::testing::internal::GetCapturedStderr();
  return result;
}

TEST_F(SimLinkTest, StartCheckTypesKnownNamesAndReportsTheRestInWalkOrder) {
  if (!startLink(kModel)) return;
  for (const char* name : {"b", "COUNT", "a", "c", "UNIT", "Count"}) {
    registerModelVariable(modelToken(name));
  }
  std::string report;
  EXPECT_EQ(checkCapturingReport(report), 0);
  EXPECT_EQ(report, std::string(kReportHead) + " {c}\n {a}\n {b}\n");

  const VariableRecord& count = *findVariable("COUNT");
  EXPECT_EQ(count.value.type, ValueType::TypeInteger);
  EXPECT_EQ(count.value.intValue, 7);
  EXPECT_EQ(findVariable("UNIT")->value.type, ValueType::TypeString);
  EXPECT_EQ(findVariable("UNIT")->value.text, "tank 1");
  // One request per distinct name; "Count" is the same record as "COUNT".
  EXPECT_EQ(received(kModelVariableOpcode, 5).size(), 5u);

  // A second run asks only about the names still untyped and repeats the report.
  EXPECT_EQ(checkCapturingReport(report), 0);
  EXPECT_EQ(report, std::string(kReportHead) + " {c}\n {a}\n {b}\n");
  EXPECT_EQ(received(kModelVariableOpcode, 8).size(), 8u);
}

TEST_F(SimLinkTest, StartCheckWithEveryNameKnownIsSilent) {
  if (!startLink(kModel)) return;
  registerModelVariable(modelToken("ABC|LEVEL"));  // one model: every model id selects it
  assignVariable(identifier("script"), newInteger(1));
  std::string report;
  EXPECT_EQ(checkCapturingReport(report), 1);
  EXPECT_EQ(report, "");
  EXPECT_EQ(findVariable("ABC|LEVEL")->value.realValue, 2.5);
  std::vector<Message> asked = received(kModelVariableOpcode);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].modelId, "ABC");
  EXPECT_EQ(asked[0].items, std::vector<Item>{"LEVEL"});
}

TEST_F(SimLinkTest, StartCheckGivesUpAfterTwentySecondsOfSilence) {
  if (!startLink(kModel, {"-mute"})) return;
  registerModelVariable(modelToken("COUNT"));
  registerModelVariable(modelToken("ABC|UNIT"));
  simLink().wallSeconds = racingClock;
  std::string report;
  EXPECT_EQ(checkCapturingReport(report), 0);
  EXPECT_EQ(report, std::string(kReportHead) + " {ABC|UNIT}\n {COUNT}\n");
  EXPECT_EQ(received(kModelVariableOpcode, 2).size(), 2u);
}

TEST(StartCheck, NothingRegisteredSendsAndPrintsNothing) {
  resetEvalState();
  resetSimLink();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(checkModelVariables(), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(simLink().pendingTypeReplies, 0);
}

}  // namespace
}  // namespace zup::testing
