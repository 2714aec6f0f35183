// tests/platform/bus_layers_test.cpp: the bus's layers over the in-memory transport: resending across reconnects, confirmations, the port on top.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/bus_connection.h"
#include "platform/bus_port.h"
#include "platform/event_loop.h"
#include "tests/support/memory_transport.h"

namespace zup {
namespace {

using testing::MemoryBroker;
using testing::MemoryTransport;

using namespace std::chrono_literals;

constexpr const char* kInstance = "layers";

using Client = testing::MemoryClient;

Client join(MemoryBroker& broker, int ownClass) { return testing::joinMemoryBroker(broker, ownClass, kInstance); }

// Services every link a few rounds: enough for a loss to be noticed, the link to come back and
// what the others sent meanwhile to be read.
void settle(std::initializer_list<BusConnection*> links) {
  for (int round = 0; round < 4; ++round) {
    for (BusConnection* link : links) link->service();
  }
}

BusFrame numberedWrite(int n) {
  BusFrame frame;
  frame.opcode = 48;
  frame.items = {BusItem::integer(n)};
  return frame;
}

// The sequence numbers of the data frames published to `to`'s inbox from `from`, in order.
std::vector<uint32_t> sequencesOnTheWire(const MemoryBroker& broker, const std::string& from, const std::string& to) {
  const std::string inbox = inboxTopic(kInstance, to, from);
  std::vector<uint32_t> sequences;
  for (const auto& [topic, payload] : broker.published()) {
    std::optional<BusFrame> frame = topic == inbox ? decodeFrame(payload) : std::nullopt;
    if (frame && !frame->isControl()) sequences.push_back(frame->sequence);
  }
  return sequences;
}

// (sequence number, the frame's one integer) of every data message `link` hands on.
std::vector<std::pair<uint32_t, int>> readAll(BusConnection& link) {
  std::vector<std::pair<uint32_t, int>> read;
  for (BusMessage& message : link.takeMessages()) {
    read.emplace_back(message.frame.sequence, std::get<int32_t>(message.frame.items.at(0).value));
  }
  return read;
}

TEST(BusMemoryTransport, TopicFiltersMatchByLevel) {
  struct Case {
    const char* filter;
    const char* topic;
    bool matches;
  };
  constexpr Case kCases[] = {
      {"a/+/c", "a/b/c", true},   {"a/+/c", "a/b/x/c", false}, {"a/#", "a/b/c", true},
      {"a/+/+", "a/b", false},    {"a/b", "a/b/c", false},     {"a/b/c", "a/b/c", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.filter) + " " + c.topic);
    EXPECT_EQ(testing::topicMatches(c.filter, c.topic), c.matches);
  }
}

// A simulator and a run on the in-memory broker; the run has found the simulator.
class BusDelivery : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = join(broker, kClassSimulator);
    run = join(broker, kClassZup);
    ASSERT_TRUE(sim.link && run.link);
    toSim = run.link->findPeer(kClassSimulator);
    ASSERT_NE(toSim, 0);
  }

  MemoryBroker broker;
  Client sim;
  Client run;
  int toSim = 0;
};

// The receiver's link is cut after it read three messages, and two more go out while it is away
// (into nothing). Once it is back the sender's window goes out again with the numbers it had:
// the receiver drops the three it read and hands on the two it missed, so each arrives once and
// nothing counts as lost.
TEST_F(BusDelivery, AReconnectMidWindowResendsTheSameNumbersAndEachMessageArrivesOnce) {

  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(run.link->send(toSim, numberedWrite(n)));
  settle({sim.link.get(), run.link.get()});
  std::vector<std::pair<uint32_t, int>> read = readAll(*sim.link);
  ASSERT_EQ(read.size(), 3u);

  broker.cut(*sim.transport);
  run.link->service();  // the will: the simulator is away
  EXPECT_FALSE(run.link->peer(toSim)->present);
  for (int n = 4; n <= 5; ++n) run.link->send(toSim, numberedWrite(n));
  settle({sim.link.get(), run.link.get()});

  EXPECT_EQ(sim.link->reconnects(), 1u);
  EXPECT_TRUE(run.link->peer(toSim)->present);
  for (auto& message : readAll(*sim.link)) read.push_back(message);
  EXPECT_EQ(read, (std::vector<std::pair<uint32_t, int>>{{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}));
  EXPECT_EQ(sequencesOnTheWire(broker, run.link->clientId(), sim.link->clientId()),
            (std::vector<uint32_t>{1, 2, 3, 4, 5, 1, 2, 3, 4, 5}));
  EXPECT_EQ(sim.link->lostFromPeers(), 0u);
  EXPECT_EQ(run.link->lostToPeers(), 0u);
}

// A receiver confirms every kAckEvery messages, and the confirmation empties the sender's
// window; what came after stays in it, and after the sender's own reconnect it goes out again
// with its old numbers, which the receiver has read already.
TEST_F(BusDelivery, ConfirmationsEmptyTheWindowAndTheRestKeepsItsNumbersAcrossTheSendersReconnect) {
  auto sendUpTo = [&](uint32_t last) {
    for (uint32_t n = run.link->peer(toSim)->sentSeq + 1; n <= last; ++n) {
      run.link->send(toSim, numberedWrite(static_cast<int>(n)));
    }
    settle({sim.link.get(), run.link.get()});
    return readAll(*sim.link).size();
  };
  const uint32_t kAckEvery = BusConnection::kAckEvery;
  EXPECT_EQ(sendUpTo(kAckEvery - 1), kAckEvery - 1);
  EXPECT_EQ(run.link->peer(toSim)->unconfirmed.size(), kAckEvery - 1);  // not confirmed yet
  EXPECT_EQ(sendUpTo(kAckEvery), 1u);
  EXPECT_TRUE(run.link->peer(toSim)->unconfirmed.empty());
  EXPECT_EQ(run.link->peer(toSim)->ackedSeq, kAckEvery);
  EXPECT_EQ(sendUpTo(kAckEvery + 2), 2u);
  ASSERT_EQ(run.link->peer(toSim)->unconfirmed.size(), 2u);

  broker.cut(*run.transport);
  settle({run.link.get(), sim.link.get()});
  EXPECT_EQ(run.link->reconnects(), 1u);
  const std::vector<uint32_t> wire = sequencesOnTheWire(broker, run.link->clientId(), sim.link->clientId());
  ASSERT_EQ(wire.size(), kAckEvery + 4);
  EXPECT_EQ(std::vector<uint32_t>(wire.end() - 2, wire.end()), (std::vector<uint32_t>{kAckEvery + 1, kAckEvery + 2}));
  EXPECT_TRUE(readAll(*sim.link).empty());  // read already: dropped
  EXPECT_EQ(sim.link->lostFromPeers(), 0u);
}

// The run's link stays cut past the first seconds after its will fired, but it is back within the
// outage limit: the simulator still knows what it read from the run, so the window that comes
// again is dropped, not handed on a second time.
TEST_F(BusDelivery, APeerBackWithinTheOutageLimitIsNotHandedOnTwice) {
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(run.link->send(toSim, numberedWrite(n)));
  settle({sim.link.get(), run.link.get()});
  ASSERT_EQ(readAll(*sim.link).size(), 3u);
  ASSERT_EQ(run.link->peer(toSim)->unconfirmed.size(), 3u);

  broker.cut(*run.transport);
  sim.link->service();  // the run's will
  ASSERT_LT(BusConnection::kLeftPeerMargin + 500ms, sim.link->leftPeerKept());
  std::this_thread::sleep_for(BusConnection::kLeftPeerMargin + 500ms);
  sim.link->service();
  settle({run.link.get(), sim.link.get()});

  EXPECT_EQ(run.link->reconnects(), 1u);
  EXPECT_EQ(sequencesOnTheWire(broker, run.link->clientId(), sim.link->clientId()),
            (std::vector<uint32_t>{1, 2, 3, 1, 2, 3}));
  EXPECT_TRUE(readAll(*sim.link).empty());
  EXPECT_EQ(sim.link->lostFromPeers(), 0u);
}

// A client of its own that sends without sequence numbers confirms nothing: once its first message
// shows that, the run keeps no window for it, and nothing goes to it again after a reconnect (it
// could not tell a message sent again from a new one).
TEST_F(BusDelivery, APeerThatSendsUnnumberedIsSentNothingAgainAfterAReconnect) {
  const BusIdentity bare = makeIdentity(kClassSimulator, "");
  const std::string presence = presenceTopic(kInstance, kClassSimulator, bare.key());
  std::unique_ptr<MemoryTransport> transport = broker.client(bare.clientId, presence);
  ASSERT_TRUE(transport->connectWithin({}));
  BusFrame announce;
  announce.flags = kFrameControl;
  announce.opcode = static_cast<int32_t>(ControlCode::Presence);
  announce.items = {BusItem::integer(kClassSimulator), BusItem::integer(1)};
  transport->publish(presence, encodeFrame(announce), true, 0);
  run.link->service();
  const int toBare = run.link->addressOf(bare.key());
  ASSERT_TRUE(run.link->peer(toBare)->present);

  for (int n = 1; n <= 2; ++n) run.link->send(toBare, numberedWrite(n));
  transport->publish(inboxTopic(kInstance, run.link->clientId(), bare.key()), encodeFrame(numberedWrite(9)), false, 0);
  run.link->service();
  EXPECT_EQ(readAll(*run.link), (std::vector<std::pair<uint32_t, int>>{{0, 9}}));
  EXPECT_TRUE(run.link->peer(toBare)->unconfirmed.empty());

  broker.cut(*run.transport);
  settle({run.link.get()});
  EXPECT_EQ(run.link->reconnects(), 1u);
  EXPECT_EQ(sequencesOnTheWire(broker, run.link->clientId(), bare.key()), (std::vector<uint32_t>{1, 2}));
}

// The port on top of the layers: requests that a simulator read and answered, whose answers were
// lost when the run's link was cut. Once the run is back the answers come again from the
// simulator's window, and the requests that go again keep their numbers, so the simulator handles
// each once.
class PortOverMemory : public ::testing::Test {
 protected:
  void TearDown() override { resetBus(); }

  // Answers every request with its first text; counts what it handled.
  static void serveEcho() {
    BusConnection& echo = *echo_->link;
    echo.service();
    for (BusMessage& request : echo.takeMessages()) {
      if (request.frame.requestId == 0 || request.frame.isReply()) continue;
      const std::string text = std::get<std::string>(request.frame.items.at(0).value);
      ++handled_[text];
      BusFrame reply;
      reply.flags = kFrameReply;
      reply.opcode = request.frame.opcode;
      reply.requestId = request.frame.requestId;
      reply.items = {BusItem::text(text)};
      echo.send(request.sender, reply);
    }
  }

  static inline MemoryBroker* broker_ = nullptr;
  static inline Client* echo_ = nullptr;
  static inline MemoryTransport* run_ = nullptr;
  static inline std::map<std::string, int> handled_;
};

TEST_F(PortOverMemory, RequestsAnsweredBeforeTheRunsLinkWasCutAreHandledOnceAndAnswered) {
  resetBus();
  MemoryBroker broker;
  Client echo = join(broker, kClassSimulator);
  ASSERT_TRUE(echo.link);
  zelqMsgPort owner;
  Client run = join(broker, kClassZup);
  ASSERT_TRUE(run.link);
  broker_ = &broker;
  echo_ = &echo;
  run_ = run.transport;
  handled_.clear();
  const std::string runId = run.link->clientId();
  attachLink(std::move(run.link), owner, kDefaultOutageLimitSeconds);
  zelqRegisterBusLost([](const std::string&) { ADD_FAILURE() << "bus lost"; });
  const int address = owner.log_on(kClassSimulator);
  ASSERT_NE(address, 0);

  const std::vector<std::string> texts = {"A", "B", "C", "D"};
  std::vector<zelqMsgPort> ports(texts.size());
  std::vector<zelqBatchRequest> batch;
  for (size_t i = 0; i < texts.size(); ++i) {
    ports[i].push(texts[i]);
    batch.push_back({&ports[i], "   "});
  }
  static bool cut = false;
  cut = false;
  std::vector<std::unique_ptr<zelqMsgPort>> replies = zelqRequestAll(batch, address, 64, 5, [] {
    serveEcho();
    if (!cut) {
      broker_->cut(*run_);  // the answers, not read yet, go with the link
      cut = true;
      return;
    }
    vyxAddTimeout(5, [] {});
    vyx1Event();
  });
  ASSERT_TRUE(cut);
  std::vector<std::string> answers;
  for (auto& reply : replies) {
    std::string text = "-";
    if (reply) reply->pop(text);
    answers.push_back(text);
  }
  EXPECT_EQ(answers, texts);
  EXPECT_EQ(handled_, (std::map<std::string, int>{{"A", 1}, {"B", 1}, {"C", 1}, {"D", 1}}));
  // What went again to the simulator went with the numbers it had.
  EXPECT_EQ(sequencesOnTheWire(broker, runId, echo.link->clientId()), (std::vector<uint32_t>{1, 2, 3, 4, 1, 2, 3, 4}));
  resetBus();
}

}  // namespace
}  // namespace zup
