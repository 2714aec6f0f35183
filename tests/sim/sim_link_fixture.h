// tests/sim/sim_link_fixture.h: zupsim on a private broker, this test logged on to it as zup, and the journal read back.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "eval/eval_state.h"
#include "eval/model_link.h"
#include "eval/variable_access.h"
#include "platform/event_loop.h"
#include "platform/msg_port.h"
#include "sim/link_state.h"
#include "sim/model_link.h"
#include "sim/status.h"
#include "tests/support/tools_fixture.h"

namespace zup::testing {

class SimLinkTest : public ToolsFixture {
 protected:
  void SetUp() override {
    ToolsFixture::SetUp();
    resetSimLink();
    resetEvalState();
    installSimulatorLink();
  }
  void TearDown() override {
    setModelLink(nullptr);
    resetEvalState();
    resetSimLink();
    ToolsFixture::TearDown();
  }

  // Starts zupsim on `model`, logs on to it as zup and arms a tick that dispatches what arrives,
  // the way the run loop does. False (with a failure recorded) when something did not start.
  bool startLink(const std::string& model, const std::vector<std::string>& simArgs = {}) {
    if (!startSim(model, simArgs)) return false;
    connectTestPeer(kClassZup);
    pumpUntil([] { return (simLink().simulatorAddress = logOnSimulator()) != 0; }, std::chrono::seconds(3));
    EXPECT_NE(simLink().simulatorAddress, 0);
    zelqRegisterNonReply([](int opcode, zelqMsgPort* port) {
      if (opcode == kStatusOpcode) onUnsolicitedStatus(port);
    });
    armTick();
    return simLink().simulatorAddress != 0;
  }

  static int logOnSimulator() {
    zelqMsgPort port;
    return port.log_on(kClassSimulator, -1, nullptr, false);
  }

  static void armTick() {
    vyxAddTimeout(10, [] {
      zelqScheduler(kClassSimulator | kClassOperator);
      armTick();
    });
  }

  static Token modelToken(const std::string& text) {
    Token token;
    token.kind = TokenKind::ModelVariable;
    token.text = text;
    return token;
  }

  static Token identifier(const std::string& text) {
    Token token;
    token.kind = TokenKind::Identifier;
    token.text = text;
    return token;
  }

  // Registers a model variable and gives it a type, as the start check would.
  static void typedModelVariable(const std::string& name, const Value& value) {
    registerModelVariable(modelToken(name));
    storeValue(*findVariable(name), value);
  }

  // The messages of `opcode` that zupsim received, in order.
  std::vector<Message> received(int opcode, size_t atLeast = 1) const {
    std::vector<Message> out;
    for (const JournalRecord& record : waitForJournal(simJournalPath(), opcode, atLeast)) {
      if (record.message.opcode == opcode) out.push_back(record.message);
    }
    return out;
  }
};

}  // namespace zup::testing
