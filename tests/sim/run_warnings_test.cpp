// tests/sim/run_warnings_test.cpp: the run-time warnings: their text, the line, once per variable and kind.
#include "sim/run_warnings.h"

#include <gtest/gtest.h>

#include "eval/model_name.h"

namespace zup {
namespace {

class RunWarnings : public ::testing::Test {
 protected:
  void SetUp() override { resetRunWarnings(); }
  void TearDown() override {
    resetRunWarnings();
    setDefaultModelId("   ");
  }

  static std::string warned(std::string_view name, std::string_view modelId, UntypedUse use) {
    ::testing::internal::CaptureStderr();
    warnUntypedUse(name, modelId, use);
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST_F(RunWarnings, SayWhenAndWhereOncePerVariableAndKind) {
  noteRunLine(7);
  EXPECT_EQ(warned("LEVEL", "   ", UntypedUse::Read), "zup: line 7: {LEVEL} read before the simulator was ready; 0 used\n");
  noteRunLine(-1);  // a line the compiler made keeps the statement's line
  EXPECT_EQ(warned("level", "   ", UntypedUse::Read), "");  // names compare without case
  EXPECT_EQ(warned("LEVEL", "   ", UntypedUse::Write),
            "zup: line 7: {LEVEL} written before the simulator was ready; no value sent\n");
  runWarnings().typeCheckRan = true;
  noteRunLine(9);
  EXPECT_EQ(warned("LEVEL", "   ", UntypedUse::Read),
            "zup: line 9: {LEVEL} read, but the simulator does not know it; 0 used\n");
  EXPECT_EQ(warned("LEVL", "ABC", UntypedUse::Write),
            "zup: line 9: {ABC|LEVL} written, but the simulator does not know it; no value sent\n");
  EXPECT_EQ(warned("LEVL", "ABC", UntypedUse::Write), "");
}

TEST_F(RunWarnings, ARefusedSetNamesTheLineOfTheWriteOfThatValueOncePerReason) {
  auto refused = [](std::string_view name, std::string_view modelId, std::string_view reason,
                    std::optional<std::string> value) {
    ::testing::internal::CaptureStderr();
    warnRefusedSet(name, modelId, reason, value);
    return ::testing::internal::GetCapturedStderr();
  };
  noteRunLine(4);
  noteModelWrite("VALVE", "   ", "1.5");
  noteRunLine(5);
  noteModelWrite("VALVE", "   ", "1");  // a later write of another value went out before the refusal came
  noteRunLine(6);
  noteModelWrite("level", "ABC", "3");
  noteRunLine(12);  // the refusals come in while a later line runs
  EXPECT_EQ(refused("valve", "   ", "1.5 is above the maximum 1", "1.5"),
            "zup: line 4: {valve} written, but the simulator refused the value: 1.5 is above the maximum 1\n");
  EXPECT_EQ(refused("VALVE", "   ", "1.5 is above the maximum 1", "1.5"), "");
  EXPECT_EQ(refused("VALVE", "   ", "-1 is below the minimum 0", std::nullopt),  // no value: the latest write
            "zup: line 5: {VALVE} written, but the simulator refused the value: -1 is below the minimum 0\n");
  EXPECT_EQ(refused("level", "ABC", "the variable is an output", "7"),  // not a value written: the latest write
            "zup: line 6: {ABC|level} written, but the simulator refused the value: the variable is an output\n");
  EXPECT_EQ(refused("ghost", "   ", "the variable is an output", "1"),  // never written: the line running now
            "zup: line 12: {ghost} written, but the simulator refused the value: the variable is an output\n");
}

TEST_F(RunWarnings, NameTheDefaultModelWithoutPrefix) {
  setDefaultModelId("ABC");
  noteRunLine(3);
  EXPECT_EQ(warned("T1", "ABC", UntypedUse::Read), "zup: line 3: {T1} read before the simulator was ready; 0 used\n");
}

}  // namespace
}  // namespace zup
