// tests/app/run_loop_test.cpp: who may stop a run (the 514 sender check), and the exits of the liveness check.
#include "app/run_loop.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "exec/run_state.h"
#include "platform/bus_port.h"
#include "sim/link_state.h"
#include "tests/support/scoped_env.h"

namespace zup {
namespace {

constexpr int kOperator = 4;

// A port holding a received 514 from `sender` of class `senderClass`.
void loadStop(zelqMsgPort& port, int sender, int senderClass) {
  BusMessage message;
  message.sender = sender;
  message.senderClass = senderClass;
  message.frame.opcode = kOpStopRun;
  loadMessage(port, std::move(message));
}

class RunLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    resetSimLink();
    resetExecState();
    simLink().operatorAddress = kOperator;
  }
  void TearDown() override {
    resetSimLink();
    resetExecState();
  }
};

TEST_F(RunLoop, StopIsObeyedOnlyFromTheOperatorLoggedOnTo) {
  struct Case {
    const char* name;
    int operatorAddress;
    int sender;
    int senderClass;
    bool obeyed;
  };
  const Case cases[] = {
      {"the operator interface", kOperator, kOperator, kClassOperator, true},
      {"another client", kOperator, 7, kClassZup, false},
      {"another operator interface", kOperator, 7, kClassOperator, false},
      {"the operator's address with another class", kOperator, kOperator, kClassInstance, false},
      {"no operator logged on to (-nomm)", 0, 0, kClassOperator, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    simLink().operatorAddress = c.operatorAddress;
    zelqMsgPort port;
    loadStop(port, c.sender, c.senderClass);
    EXPECT_EQ(isFromOperator(port), c.obeyed);
  }
}

TEST_F(RunLoop, ForgedStopAndOtherMessagesAreIgnored) {
  zelqMsgPort forged;
  loadStop(forged, 9, kClassZup);
  onUnsolicitedMessage(kOpStopRun, &forged);
  onUnsolicitedMessage(700, &forged);
  onUnsolicitedMessage(kOpStopRun, nullptr);
  SUCCEED();  // still running
}

TEST_F(RunLoop, GenuineStopEndsTheProcess) {
  zelqMsgPort port;
  loadStop(port, kOperator, kClassOperator);
  EXPECT_EXIT(onUnsolicitedMessage(kOpStopRun, &port), ::testing::ExitedWithCode(1),
              "^zup: Execution stopped - aborting!\n$");
}

TEST_F(RunLoop, LivenessCheckWithoutSimulatorEndsTheProcess) {
  EXPECT_EXIT(livenessCheck(), ::testing::ExitedWithCode(1), "^zup: Model process has terminated - aborting!\n$");
}

// The pause waits for a reader only where there may be one: a terminal on standard input or
// output. ZUP_EXIT_PAUSE, when a whole number, decides alone; any other value is passed over.
TEST(ExitPause, OnlyForATerminalUnlessZupExitPauseSays) {
  struct Case {
    std::optional<std::string> setting;
    bool input;
    bool output;
    int pause;
  };
  const Case cases[] = {
      {std::nullopt, true, true, 5}, {std::nullopt, false, true, 5}, {std::nullopt, true, false, 5},
      {std::nullopt, false, false, 0}, {"", false, false, 0},       {"x", false, false, 0},
      {"x", true, false, 5},          {"3", false, false, 3},       {"0", true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting.value_or("(unset)") + (c.input ? " input" : "") + (c.output ? " output" : ""));
    testing::ScopedEnv env("ZUP_EXIT_PAUSE", c.setting);
    EXPECT_EQ(exitPause(c.input, c.output), c.pause);
  }
}

}  // namespace
}  // namespace zup
