// tests/sim/start_check_test.cpp: the start check against zupsim: typing, the wait, the report and its order.
#include "sim/start_check.h"

#include <gtest/gtest.h>

#include <algorithm>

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

// Each case runs against a simulator that reads many names in one request and one that does not:
// the typing and the report are the same, only the number of requests differs.
using StartCheck = PeerKindTest;

TEST_P(StartCheck, TypesKnownNamesAndReportsTheRestInWalkOrder) {
  if (!startPeer(kModel)) return;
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
  // One name per distinct record; "Count" is the same record as "COUNT".
  std::vector<Message> asked = modelRequests(5);
  EXPECT_EQ(namesIn(asked).size(), 5u);
  EXPECT_EQ(asked.size(), requestsFor(5));

  // A second run asks only about the names still untyped, in walk order, and repeats the report.
  EXPECT_EQ(checkCapturingReport(report), 0);
  EXPECT_EQ(report, std::string(kReportHead) + " {c}\n {a}\n {b}\n");
  std::vector<Message> again = modelRequests(8);
  const std::vector<std::string> names = namesIn(again);
  ASSERT_EQ(names.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(names.begin() + 5, names.end()), (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(again.size(), requestsFor(5) + requestsFor(3));
}

TEST_P(StartCheck, WithEveryNameKnownIsSilent) {
  if (!startPeer(kModel)) return;
  registerModelVariable(modelToken("ABC|LEVEL"));  // one model: every model id selects it
  assignVariable(identifier("script"), newInteger(1));
  std::string report;
  EXPECT_EQ(checkCapturingReport(report), 1);
  EXPECT_EQ(report, "");
  EXPECT_EQ(findVariable("ABC|LEVEL")->value.realValue, 2.5);
  std::vector<Message> asked = modelRequests(1);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].opcode, GetParam() ? kReadManyOpcode : kModelVariableOpcode);
  EXPECT_EQ(asked[0].modelId, "ABC");
  EXPECT_EQ(asked[0].items, std::vector<Item>{"LEVEL"});
}

TEST_P(StartCheck, GivesUpAfterTwentySecondsOfSilence) {
  if (!startPeer(kModel, {"-mute"})) return;
  registerModelVariable(modelToken("COUNT"));
  registerModelVariable(modelToken("ABC|UNIT"));
  simLink().wallSeconds = racingClock;
  std::string report;
  EXPECT_EQ(checkCapturingReport(report), 0);
  EXPECT_EQ(report, std::string(kReportHead) + " {ABC|UNIT}\n {COUNT}\n");
  EXPECT_EQ(modelRequests(2).size(), requestsFor(2, 2));
}

// A name the simulator leaves out of its many-reads answer (here one it never answers) is asked
// on its own, and the rest are typed from the one reply.
TEST_P(StartCheck, ANameLeftOutOfTheBatchIsAskedAlone) {
  if (!startPeer(kModel, {"-silent", "UNIT"})) return;
  registerModelVariable(modelToken("COUNT"));
  registerModelVariable(modelToken("UNIT"));
  registerModelVariable(modelToken("LEVEL"));
  simLink().wallSeconds = racingClock;
  std::string report;
  EXPECT_EQ(checkCapturingReport(report), 0);
  EXPECT_EQ(report, std::string(kReportHead) + " {UNIT}\n");
  EXPECT_EQ(findVariable("COUNT")->value.intValue, 7);
  EXPECT_EQ(findVariable("LEVEL")->value.realValue, 2.5);
  std::vector<Message> asked = modelRequests(GetParam() ? 4 : 3);
  EXPECT_EQ(std::count_if(asked.begin(), asked.end(),
                          [](const Message& m) {
                            return m.opcode == kModelVariableOpcode && m.items == std::vector<Item>{"UNIT"};
                          }),
            1);
  EXPECT_EQ(asked.size(), GetParam() ? 2u : 3u);
}

INSTANTIATE_TEST_SUITE_P(Peers, StartCheck, ::testing::Bool(), peerKindName);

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
