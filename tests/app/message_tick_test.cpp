// tests/app/message_tick_test.cpp: the message tick stops while it has nothing to do and wakes for each kind of work, on an in-memory bus.
#include "app/run_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "eval/eval_state.h"
#include "eval/variable_access.h"
#include "eval/variable_table.h"
#include "platform/event_loop.h"
#include "sim/link_state.h"
#include "sim/status.h"
#include "tests/support/memory_bus.h"

namespace zup::testing {
namespace {

// A simulator on the in-memory bus that the test steers: it answers a status request with its
// model time and status, a read with the real 2.5, and sends its status on its own when told to
// (and, if `pushes`, when a run logs on to it). It announces no batched reads.
class FakeSimulator {
 public:
  FakeSimulator(MemoryBus& bus, bool pushes) : bus_(bus), pushes_(pushes) {
    address_ = bus.addPeer(kClassSimulator, 0, [this](int, const BusFrame& frame) { receive(frame); });
  }

  void push() { bus_.deliver(address_, statusFrame(0)); }
  void leave() { bus_.removePeer(address_); }
  int received(int opcode) const { return static_cast<int>(std::count(opcodes_.begin(), opcodes_.end(), opcode)); }

  double time = 0.0;
  int status = 0;

 private:
  void receive(const BusFrame& frame) {
    if (frame.isControl()) {
      if (pushes_ && frame.opcode == static_cast<int32_t>(ControlCode::Logon)) push();
      return;
    }
    opcodes_.push_back(frame.opcode);
    if (frame.requestId == 0) return;
    BusFrame reply = frame.opcode == kOpStatus ? statusFrame(frame.requestId) : BusFrame{};
    if (frame.opcode == kOpRead) reply.items = {BusItem::real(2.5)};
    reply.opcode = frame.opcode;
    reply.flags = kFrameReply;
    reply.requestId = frame.requestId;
    bus_.deliver(address_, std::move(reply));
  }

  BusFrame statusFrame(uint32_t requestId) const {
    BusFrame frame;
    frame.opcode = kOpStatus;
    frame.requestId = requestId;
    frame.items = {BusItem::real(time), BusItem::integer(status), BusItem::real(0), BusItem::real(0), BusItem::real(0)};
    return frame;
  }

  MemoryBus& bus_;
  bool pushes_;
  int address_ = 0;
  std::vector<int> opcodes_;
};

// A run's link without its script: the process's port on an in-memory bus, the run loop's
// handler for what arrives, and the message tick as the run start arms it.
class MessageTick : public ::testing::Test {
 protected:
  void SetUp() override {
    vyxReset();
    resetSimLink();
    resetEvalState();
    appState().appPort = std::make_unique<zelqMsgPort>();
    auto bus = std::make_unique<MemoryBus>();
    bus_ = bus.get();
    attachMemoryBus(std::move(bus), *appState().appPort);
    zelqRegisterNonReply(onUnsolicitedMessage);
  }
  void TearDown() override {
    resetAppState();
    resetBus();
    resetEvalState();
    resetSimLink();
    vyxReset();
  }

  // Logs on to the simulator and makes the run start's waiting status request; then waits for the
  // tick to have nothing left to do once the simulator has sent its status on its own.
  void startRun(bool awaitIdle = true) {
    simLink().simulatorAddress = appState().appPort->log_on(kClassSimulator, -1, nullptr, false);
    ASSERT_NE(simLink().simulatorAddress, 0);
    startMessageTick();
    requestStatus(true);
    if (awaitIdle) {
      ASSERT_TRUE(pumpUntil([] { return simLink().statusPushed && !messageTickArmed(); }));
    }
  }

  // Runs the event loop until `done` holds or a few seconds have passed; a timeout that does
  // nothing wakes the loop meanwhile, so that a tick that never comes fails the test, not hangs it.
  static bool pumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    vyxTimeoutId guard = 0;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      vyxCancelTimeout(guard);
      guard = vyxAddTimeout(20, [] {});
      vyx1Event();
    }
    vyxCancelTimeout(guard);
    return done();
  }

  static Token modelToken(const std::string& name) {
    Token token;
    token.kind = TokenKind::ModelVariable;
    token.text = name;
    return token;
  }

  MemoryBus* bus_ = nullptr;  // owned by the bus library once attached
};

TEST_F(MessageTick, IdleOnceTheStatusIsPushedAndWokenByWhatArrives) {
  FakeSimulator sim(*bus_, true);
  startRun();
  const int polled = sim.received(kOpStatus);
  sim.time = 12.5;
  sim.push();
  EXPECT_TRUE(pumpUntil([] { return modelTime() == 12.5; }));
  EXPECT_TRUE(pumpUntil([] { return !messageTickArmed(); }));
  EXPECT_EQ(sim.received(kOpStatus), polled);  // no polls once the status comes on its own
}

// Until the simulator sends its status on its own the tick polls it: the tick keeps running.
TEST_F(MessageTick, KeepsPollingASimulatorThatDoesNotPush) {
  FakeSimulator sim(*bus_, false);
  startRun(false);
  const int asked = sim.received(kOpStatus);
  EXPECT_TRUE(pumpUntil([&] { return sim.received(kOpStatus) >= asked + 3; }));
  EXPECT_TRUE(messageTickArmed());
}

// The start check runs from the tick when the status has become non-zero, also when a waiting
// request (a sync, a read of status) saw the change while the tick was idle.
TEST_F(MessageTick, AnActivationSeenByAWaitingRequestRunsTheStartCheck) {
  FakeSimulator sim(*bus_, true);
  startRun();
  registerModelVariable(modelToken("LEVEL"));
  sim.status = 1;
  requestStatus(true);
  EXPECT_TRUE(pumpUntil([] { return findVariable("LEVEL")->value.type == ValueType::TypeReal; }));
  EXPECT_EQ(sim.received(kOpRead), 1);
}

// With -resume a simulator that comes back may not send its status on its own: it is polled.
TEST_F(MessageTick, ASimulatorTakenOnAfterResumeIsPolled) {
  FakeSimulator first(*bus_, true);
  startRun();
  FakeSimulator second(*bus_, false);
  first.leave();
  appState().settings.resumeSeconds = 1.0;
  simLink().simulatorLost = onSimulatorLost;
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(checkSimulator());
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("zup: Model process is back - resuming"), std::string::npos);
  EXPECT_TRUE(pumpUntil([&] { return second.received(kOpStatus) > 0; }));
}

// Work on the bus wakes the tick and keeps it running until it is done.
TEST_F(MessageTick, RunsWhileTheBusHasWork) {
  FakeSimulator sim(*bus_, true);
  startRun();

  bus_->holdSends(true);  // a send the socket cannot take at once
  zelqMsgPort out;
  out.push(1);
  out.write(simLink().simulatorAddress, 700, blankModelId);
  bus_->holdSends(false);
  EXPECT_TRUE(messageTickArmed());
  EXPECT_TRUE(pumpUntil([&] { return sim.received(700) == 1 && !messageTickArmed(); }));

  bus_->setOutage(true);
  EXPECT_TRUE(zelqPeerPresent(simLink().simulatorAddress));  // the link is looked at: the outage is seen
  EXPECT_TRUE(messageTickArmed());
  int ticks = 0;
  vyxTimeoutId counter = 0;
  std::function<void()> count = [&] {
    ticks += messageTickArmed() ? 1 : 0;
    counter = vyxAddTimeout(15, count);
  };
  count();
  EXPECT_TRUE(pumpUntil([&] { return ticks >= 5; }));  // still armed, time after time
  vyxCancelTimeout(counter);
  bus_->setOutage(false);
  EXPECT_TRUE(pumpUntil([] { return !messageTickArmed(); }));
}

}  // namespace
}  // namespace zup::testing
