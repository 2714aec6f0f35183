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
#include "sim/read_many.h"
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

  // The reads zupsim received (opcode 64, and 65 with many names), in order, once their names
  // number at least `names` (or five seconds have passed).
  std::vector<Message> modelRequests(size_t names) const {
    std::vector<Message> out;
    pumpUntil(
        [&] {
          out.clear();
          for (const JournalRecord& record : simJournal()) {
            const int opcode = record.message.opcode;
            if (opcode == kModelVariableOpcode || opcode == kReadManyOpcode) out.push_back(record.message);
          }
          return namesIn(out).size() >= names;
        },
        std::chrono::seconds(5));
    return out;
  }

  // The texts the requests carry, in order.
  static std::vector<std::string> namesIn(const std::vector<Message>& requests) {
    std::vector<std::string> names;
    for (const Message& request : requests) {
      for (const Item& item : request.items) {
        if (const auto* text = std::get_if<std::string>(&item)) names.push_back(*text);
      }
    }
    return names;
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

// SimLinkTest against both kinds of simulator: one that announces many reads in one request
// (the parameter true) and one that does not (zupsim -single-reads).
class PeerKindTest : public SimLinkTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool startPeer(const std::string& model, std::vector<std::string> simArgs = {}) {
    if (!GetParam()) simArgs.push_back("-single-reads");
    return startLink(model, simArgs);
  }
  // How many requests carry `names` names: one per model id for a simulator that reads many.
  size_t requestsFor(size_t names, size_t modelIds = 1) const { return GetParam() ? modelIds : names; }
};

inline std::string peerKindName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "ReadMany" : "SingleReads";
}

}  // namespace zup::testing
