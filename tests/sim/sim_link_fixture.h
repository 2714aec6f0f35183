// tests/sim/sim_link_fixture.h: zupsim's simulator on an in-memory bus, this test logged on to it as zup, and what it received.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>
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
#include "platform/bus_port.h"
#include "tests/support/memory_bus.h"
#include "tools/common/journal.h"
#include "tools/common/message.h"
#include "tools/zupsim/model_file.h"
#include "tools/zupsim/simulator.h"

namespace zup::testing {

// zupsim's simulator, in this process on an in-memory bus: what the process sends it is
// answered as zupsim answers it, and journalled (a set-many as its sets, as zupsim does).
class MemorySimulator {
 public:
  // Serves `model` (a model file's text) with zupsim's options -single-reads, -mute and -silent
  // NAME, and -set-many (announce many sets in one message) and -status-topic (announce the
  // shared status topic, and push the status there); false when the model does not parse.
  bool start(MemoryBus& bus, const std::string& model, const std::vector<std::string>& args) {
    ModelParseResult parsed = parseModelText(model);
    EXPECT_TRUE(parsed.description) << parsed.error;
    if (!parsed.description) return false;
    pushes_ = parsed.description->pushInterval > 0;
    simulator_ = std::make_unique<Simulator>(std::move(*parsed.description), wallClockSeconds());
    uint32_t features = kFeatureReadMany;
    for (size_t i = 0; i < args.size(); ++i) {
      if (args[i] == "-single-reads") features &= ~kFeatureReadMany;
      if (args[i] == "-set-many") features |= kFeatureSetMany;
      if (args[i] == "-status-topic") features |= kFeatureStatusTopic;
      if (args[i] == "-mute") simulator_->setMute(true);
      if (args[i] == "-silent" && i + 1 < args.size()) simulator_->silence(args[++i]);
    }
    bus_ = &bus;
    statusTopic_ = (features & kFeatureStatusTopic) != 0;
    address_ = bus.addPeer(kClassSimulator, features, [this](int, const BusFrame& frame) { receive(frame); });
    return true;
  }
  // The simulator's presence goes, as when zupsim is killed.
  void kill() { bus_->removePeer(address_); }
  // Sends the status on its own, as zupsim's push does: on the shared topic with -status-topic.
  void pushStatus() { send(kOpStatus, 0, "   ", simulator_->statusItems(), false); }
  int address() const { return address_; }

  const std::vector<Message>& journal() const { return journal_; }
  // The opcodes of the data frames received, one per frame, in order.
  const std::vector<int>& frames() const { return frames_; }

 private:
  void receive(const BusFrame& frame) {
    if (frame.isControl()) {
      // A run that logs on gets the status on its own from a simulator that pushes it.
      if (frame.opcode == static_cast<int32_t>(ControlCode::Logon) && pushes_) pushStatus();
      return;
    }
    frames_.push_back(frame.opcode);
    zelqMsgPort port;
    loadMessage(port, BusMessage{0, kClassZup, frame});
    Message received = readMessage(frame.opcode, port);
    received.senderClass = kClassZup;
    simulator_->advanceTo(wallClockSeconds());
    for (const Message& message : asSingleMessages(received)) {
      journal_.push_back(message);
      std::optional<SetRefusal> refused;
      std::optional<std::vector<Item>> answer = simulator_->handle(message, &refused);
      if (answer && frame.requestId != 0) send(frame.opcode, frame.requestId, message.modelId, *answer, true);
      if (refused) send(kOpSetRefused, 0, message.modelId, {refused->name, refused->reason, refused->value}, false);
    }
  }

  void send(int opcode, uint32_t requestId, std::string_view modelId, const std::vector<Item>& items, bool reply) {
    zelqMsgPort out;
    pushItems(out, items);
    BusFrame frame;
    frame.flags = reply ? kFrameReply : 0;
    frame.opcode = opcode;
    frame.requestId = requestId;
    frame.msgTime = simulator_->modelTime();
    frame.setModelId(modelId);
    frame.items = std::exchange(BusPortAccess::state(out).outgoing, {});
    if (opcode == kOpStatus && !reply && statusTopic_) {
      bus_->deliverShared(address_, std::move(frame));
    } else {
      bus_->deliver(address_, std::move(frame));
    }
  }

  std::unique_ptr<Simulator> simulator_;
  MemoryBus* bus_ = nullptr;
  int address_ = 0;
  bool pushes_ = false;
  bool statusTopic_ = false;
  std::vector<Message> journal_;
  std::vector<int> frames_;
};

// The simulator link with this process logged on as zup to zupsim's simulator, all on an
// in-memory bus: no broker and no zupsim process.
class SimLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vyxInitialize("sim-test", nullptr, 0, 0);
    resetSimLink();
    resetEvalState();
    installSimulatorLink();
  }
  void TearDown() override {
    setModelLink(nullptr);
    resetEvalState();
    resetSimLink();
    testPort_.reset();
    resetBus();
    sims_.clear();
    vyxReset();
  }

  // Starts the simulator on `model` (zupsim's options in `simArgs`), logs on to it as zup and arms
  // a tick that dispatches what arrives, the way the run loop does.
  bool startLink(const std::string& model, const std::vector<std::string>& simArgs = {}) {
    auto bus = std::make_unique<MemoryBus>();
    bus_ = bus.get();
    testPort_ = std::make_unique<zelqMsgPort>();
    attachMemoryBus(std::move(bus), *testPort_);
    if (!startSim(model, simArgs)) return false;
    simLink().simulatorAddress = logOnSimulator();
    EXPECT_NE(simLink().simulatorAddress, 0);
    zelqRegisterNonReply([](int opcode, zelqMsgPort* port) {
      if (opcode == kOpStatus) onUnsolicitedStatus(port);
    });
    armTick();
    return simLink().simulatorAddress != 0;
  }

  // Another simulator on the bus; the journal is the newest one's from then on.
  bool startSim(const std::string& model, const std::vector<std::string>& simArgs = {}) {
    sims_.push_back(std::make_unique<MemorySimulator>());
    return sims_.back()->start(*bus_, model, simArgs);
  }
  void killSim() { sims_.back()->kill(); }

  // Runs the event loop until `done` holds, or `limit` has passed; gives `done`'s last answer.
  static bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      vyx1Event();
    }
    return true;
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

  // The reads the simulator received (opcode 64, and 65 with many names), in order. Everything
  // sent has arrived: the in-memory bus hands it over at once.
  std::vector<Message> modelRequests(size_t /*names*/) const {
    std::vector<Message> out;
    for (const Message& message : sims_.back()->journal()) {
      if (message.opcode == kOpRead || message.opcode == kOpReadMany) out.push_back(message);
    }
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

  // The messages of `opcode` that the simulator received, in order.
  std::vector<Message> received(int opcode, size_t /*atLeast*/ = 1) const {
    std::vector<Message> out;
    for (const Message& message : sims_.back()->journal()) {
      if (message.opcode == opcode) out.push_back(message);
    }
    return out;
  }

  std::unique_ptr<zelqMsgPort> testPort_;  // holds the link, as the first port of a process does
  MemoryBus* bus_ = nullptr;               // owned by the bus library once attached
  std::vector<std::unique_ptr<MemorySimulator>> sims_;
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
