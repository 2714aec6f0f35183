// tests/platform/bus_broker_test.cpp: the bus against a private broker: log-on, presence, writes, requests, scheduling, ACL.
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <signal.h>

#include <chrono>
#include <deque>
#include <functional>
#include <thread>

#include "platform/bus_connection.h"
#include "platform/bus_port.h"
#include "platform/event_loop.h"
#include "tests/support/child_process.h"
#include "tests/support/link_proxy.h"
#include "tests/support/private_broker.h"

namespace zup {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::ChildOptions;
using testing::ChildProcess;
using testing::PrivateBroker;

// A peer in this process: its own connection, read by hand.
struct Peer {
  explicit Peer(std::unique_ptr<BusConnection> connection) : link(std::move(connection)) {}
  std::unique_ptr<BusConnection> link;
  std::deque<BusMessage> inbox;

  void collect() {
    for (BusMessage& m : link->takeMessages()) inbox.push_back(std::move(m));
  }
  // The next data message, waiting up to `limit`.
  std::optional<BusMessage> next(std::chrono::milliseconds limit = 2000ms) {
    Clock::time_point deadline = Clock::now() + limit;
    collect();
    while (inbox.empty() && Clock::now() < deadline) {
      link->pump(5);
      collect();
    }
    if (inbox.empty()) return std::nullopt;
    BusMessage m = std::move(inbox.front());
    inbox.pop_front();
    return m;
  }
  void answer(const BusMessage& request, std::vector<BusItem> items, uint32_t requestId = 0) {
    BusFrame frame;
    frame.flags = kFrameReply;
    frame.requestId = requestId != 0 ? requestId : request.frame.requestId;
    frame.opcode = request.frame.opcode;
    frame.items = std::move(items);
    link->send(request.sender, frame);
  }
  void tell(int address, int opcode, std::vector<BusItem> items = {}) {
    BusFrame frame;
    frame.opcode = opcode;
    frame.items = std::move(items);
    link->send(address, frame);
  }
};

// What the handlers of the port under test saw, as short texts in order.
std::vector<std::string> seen;
std::function<void()> idleWork;  // what the idle function of a blocking request does

void recordNonReply(int opcode, zelqMsgPort* port) {
  std::string text;
  port->pop(text);
  seen.push_back("message " + std::to_string(opcode) + " " + text);
}

void recordReply(zelqMsgPort* port, void* data, int) {
  std::string text;
  port->pop(text);
  seen.push_back(std::string("reply ") + static_cast<const char*>(data) + " " + text);
}

void runIdleWork() {
  if (idleWork) idleWork();
}

std::string firstText(const BusMessage& m) {
  const auto* text = m.frame.items.empty() ? nullptr : std::get_if<std::string>(&m.frame.items[0].value);
  return text != nullptr ? *text : std::string();
}

// Runs the scheduler until `done` or `limit`.
bool scheduleUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 2000ms, int mask = 0) {
  Clock::time_point deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    zelqScheduler(mask);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// An answer to a request that gave up waiting reaches no handler.
void expectLateAnswerIgnored(Peer& sim, const BusMessage& request) {
  sim.answer(request, {BusItem::text("late")});
  scheduleUntil([] { return false; }, 100ms);
  EXPECT_TRUE(seen.empty());
}

class BusBrokerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { broker_ = PrivateBroker::start(); }
  static void TearDownTestSuite() { broker_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(broker_) << "mosquitto did not start";
    resetBus();
    seen.clear();
    idleWork = nullptr;
    // One namespace per test: nothing retained by one test is seen by another.
    instance_ = std::string("t:") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void TearDown() override {
    resetBus();
    idleWork = nullptr;
  }

  std::vector<std::string> args() const { return {"zup", "-host", broker_->address(), "-instance", instance_, "x.zup"}; }
  BusOptions options() const { return {.broker = *parseBrokerAddress(broker_->address()), .instance = instance_}; }
  Peer peer(int peerClass) const {
    Peer p(BusConnection::open(options(), peerClass));
    EXPECT_TRUE(p.link);
    return p;
  }
  // The program under test: a zup-class port on the test's namespace.
  std::unique_ptr<zelqMsgPort> app() const {
    auto port = std::make_unique<zelqMsgPort>(args(), kClassZup, 1, 0, 1);
    EXPECT_TRUE(zelqConnected());
    return port;
  }

  static std::unique_ptr<PrivateBroker> broker_;
  std::string instance_;
};

std::unique_ptr<PrivateBroker> BusBrokerTest::broker_;

// Peers present before the port was made are known at once; the peer learns who logged on and off.
TEST_F(BusBrokerTest, LogOnSeesPresentPeersAndTellsThem) {
  Peer sim = peer(kClassSimulator);
  auto port = app();
  int address = port->log_on(kClassSimulator);
  ASSERT_NE(address, 0);
  EXPECT_EQ(zelqPeerClass(address), kClassSimulator);
  EXPECT_EQ(port->is_user(kClassSimulator), 1);
  EXPECT_EQ(port->log_on(kClassOperator), 0);
  EXPECT_EQ(port->is_user(kClassOperator), 0);
  EXPECT_EQ(port->is_user(kClassZup), 0);  // the process is not its own peer

  std::vector<int> clients;
  for (Clock::time_point end = Clock::now() + 2s; clients.empty() && Clock::now() < end; clients = sim.link->clients()) {
    sim.link->pump(5);
  }
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(sim.link->peer(clients[0])->clientId, zelqClientId());
  EXPECT_EQ(sim.link->peer(clients[0])->peerClass, kClassZup);

  port->log_off(address);
  for (Clock::time_point end = Clock::now() + 2s; !clients.empty() && Clock::now() < end; clients = sim.link->clients()) {
    sim.link->pump(5);
  }
  EXPECT_TRUE(clients.empty());
  std::vector<LogonEvent> events = sim.link->takeLogonEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0].loggedOn);
  EXPECT_FALSE(events[1].loggedOn);
}

// Feature bits ride in the presence after class and pid: a peer that announces none (two items)
// reads as 0, one with bits is present all the same, and bits announced later reach the peers.
TEST_F(BusBrokerTest, PresenceCarriesFeatureBits) {
  Peer plain = peer(kClassSimulator);
  BusOptions featured = options();
  featured.features = kFeatureReadMany | 0x40;
  Peer op(BusConnection::open(featured, kClassOperator));
  ASSERT_TRUE(op.link);
  zelqAnnounceFeatures(0x8);  // before the port connects: in its first presence
  auto port = app();
  const int sim = port->log_on(kClassSimulator);
  const int mon = port->log_on(kClassOperator);
  ASSERT_NE(sim, 0);
  ASSERT_NE(mon, 0);
  EXPECT_EQ(zelqPeerFeatures(sim), 0u);
  EXPECT_EQ(zelqPeerFeatures(mon), kFeatureReadMany | 0x40);
  EXPECT_EQ(zelqPeerFeatures(9999), 0u);

  // The app's bits as `p` sees them, once they are `want` (or after two seconds).
  auto appFeatures = [&](Peer& p, uint32_t want) {
    const int address = p.link->addressOf(zelqClientId());
    for (Clock::time_point end = Clock::now() + 2s; Clock::now() < end && p.link->peer(address)->features != want;) {
      p.link->pump(5);
    }
    return p.link->peer(address)->features;
  };
  EXPECT_EQ(appFeatures(plain, 0x8), 0x8u);
  zelqAnnounceFeatures(kFeatureReadMany);
  EXPECT_EQ(appFeatures(op, kFeatureReadMany), kFeatureReadMany);
  plain.link->announceFeatures(0x2);
  for (Clock::time_point end = Clock::now() + 2s; Clock::now() < end && zelqPeerFeatures(sim) == 0;) {
    zelqPeerPresent(sim);  // reads what is waiting
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(zelqPeerFeatures(sim), 0x2u);
  EXPECT_TRUE(zelqPeerPresent(sim));
  op.link.reset();  // a clean leave: a peer that is gone has no features
  for (Clock::time_point end = Clock::now() + 2s; Clock::now() < end && zelqPeerPresent(mon);) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(zelqPeerFeatures(mon), 0u);
}

// A broker that knows only MQTT 3.1.1 refuses the v5 CONNECT: the client asks again in 3.1.1
// within its start-up budget and works as any other (its presence then has no expiry).
TEST_F(BusBrokerTest, BrokerWithoutV5IsAskedAgainInV311) {
  std::unique_ptr<testing::LinkProxy> v311Only = testing::LinkProxy::start(broker_->port(), true);
  ASSERT_TRUE(v311Only);
  BusOptions viaRelay = options();
  viaRelay.broker.port = v311Only->port();
  Peer sim(BusConnection::open(viaRelay, kClassSimulator));
  ASSERT_TRUE(sim.link);
  EXPECT_FALSE(sim.link->protocolV5());
  Peer run = peer(kClassZup);
  EXPECT_TRUE(run.link->protocolV5());
  const int to = run.link->findPeer(kClassSimulator);
  ASSERT_NE(to, 0);
  run.tell(to, 48);
  std::optional<BusMessage> got = sim.next();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->frame.opcode, 48);
}

// Heartbeats: a simulator that keeps servicing its link stays present past the beat limit; one
// that stops (hung) is dropped by its peers and lapses on the broker, so a newcomer never sees
// it, and it is back with its next beat. A presence that announces no period (a peer that
// predates heartbeats) is never timed out.
TEST_F(BusBrokerTest, PresenceLastsWhileItBeatsAndLapsesWhenItStops) {
  BusFrame legacy;
  legacy.flags = kFrameControl;
  legacy.opcode = static_cast<int32_t>(ControlCode::Presence);
  legacy.items = {BusItem::integer(kClassSimulator), BusItem::integer(1), BusItem::integer(0)};
  const std::string legacyBytes = encodeFrame(legacy);
  const std::string legacyTopic = presenceTopic(instance_, kClassSimulator, "-/legacy");
  mosquitto* raw = mosquitto_new(nullptr, true, nullptr);
  ASSERT_EQ(mosquitto_connect(raw, "127.0.0.1", broker_->port(), 30), MOSQ_ERR_SUCCESS);
  mosquitto_publish(raw, nullptr, legacyTopic.c_str(), static_cast<int>(legacyBytes.size()), legacyBytes.data(), 0, true);
  for (int k = 0; k < 20; ++k) mosquitto_loop(raw, 10, 1);

  Peer sim = peer(kClassSimulator);
  Peer run = peer(kClassZup);
  ASSERT_EQ(run.link->presentPeers(kClassSimulator).size(), 2u);
  const int address = run.link->addressOf(sim.link->clientId());
  auto pumpFor = [&](std::chrono::milliseconds span, bool simulatorToo) {
    for (Clock::time_point end = Clock::now() + span; Clock::now() < end;) {
      run.link->pump(10);
      if (simulatorToo) sim.link->pump(0);
    }
  };
  pumpFor(BusConnection::kBeatPeriod * (BusConnection::kBeatsMissed + 1), true);
  EXPECT_TRUE(run.link->peer(address)->present);

  pumpFor(BusConnection::kBeatPeriod * (BusConnection::kBeatsMissed + 1) + 500ms, false);
  EXPECT_FALSE(run.link->peer(address)->present);
  EXPECT_EQ(run.link->presentPeers(kClassSimulator).size(), 1u);  // the legacy presence stays
  Peer newcomer = peer(kClassZup);
  ASSERT_EQ(newcomer.link->presentPeers(kClassSimulator).size(), 1u);
  EXPECT_EQ(newcomer.link->peer(newcomer.link->presentPeers(kClassSimulator)[0])->clientId, "-/legacy");

  sim.link->pump(0);
  pumpFor(BusConnection::kBeatPeriod + 500ms, true);
  EXPECT_TRUE(run.link->peer(address)->present);
  mosquitto_publish(raw, nullptr, legacyTopic.c_str(), 0, nullptr, 0, true);
  for (int k = 0; k < 20; ++k) mosquitto_loop(raw, 10, 1);
  mosquitto_disconnect(raw);
  mosquitto_destroy(raw);
}

// A lapsed frame left on a peer's presence topic (by a client that no longer hears it) hides the
// peer from newcomers until its next beat, and drops it for nobody who knows it (they go by its beats).
TEST_F(BusBrokerTest, ALapsedPresenceHidesThePeerFromNewcomersOnly) {
  Peer sim = peer(kClassSimulator);
  Peer run = peer(kClassZup);
  const int address = run.link->addressOf(sim.link->clientId());
  ASSERT_TRUE(run.link->peer(address)->present);
  BusFrame lapsed;
  lapsed.flags = kFrameControl;
  lapsed.opcode = static_cast<int32_t>(ControlCode::Lapsed);
  const std::string bytes = encodeFrame(lapsed);
  const std::string topic = presenceTopic(instance_, kClassSimulator, sim.link->clientId());
  mosquitto* raw = mosquitto_new(nullptr, true, nullptr);
  ASSERT_EQ(mosquitto_connect(raw, "127.0.0.1", broker_->port(), 30), MOSQ_ERR_SUCCESS);
  mosquitto_publish(raw, nullptr, topic.c_str(), static_cast<int>(bytes.size()), bytes.data(), 0, true);
  for (int k = 0; k < 20; ++k) mosquitto_loop(raw, 10, 1);
  mosquitto_disconnect(raw);
  mosquitto_destroy(raw);

  for (Clock::time_point end = Clock::now() + 200ms; Clock::now() < end;) run.link->pump(10);
  EXPECT_TRUE(run.link->peer(address)->present);
  EXPECT_EQ(run.link->malformedCount(), 0u);
  EXPECT_TRUE(peer(kClassZup).link->presentPeers(kClassSimulator).empty());
  for (Clock::time_point end = Clock::now() + BusConnection::kBeatPeriod + 200ms; Clock::now() < end;) sim.link->pump(10);
  EXPECT_EQ(peer(kClassZup).link->presentPeers(kClassSimulator).size(), 1u);
}

TEST_F(BusBrokerTest, NamespacesDoNotMeet) {
  BusOptions other = options();
  other.instance = instance_ + "x";
  auto stranger = BusConnection::open(other, kClassSimulator);
  ASSERT_TRUE(stranger);
  auto port = app();
  EXPECT_EQ(port->log_on(kClassSimulator), 0);
}

// A class write reaches every peer of the class and no other; an address write only that peer.
// The receiver knows the sender, its class and the header.
TEST_F(BusBrokerTest, WritesReachPeersByClassAndAddress) {
  Peer sim1 = peer(kClassSimulator);
  Peer sim2 = peer(kClassSimulator);
  Peer op = peer(kClassOperator);
  auto port = app();
  port->push("to class");
  port->push(3);
  port->msg_time = 12.5;
  EXPECT_EQ(port->write(kClassSimulator, 48, "ABC"), 1);
  for (Peer* p : {&sim1, &sim2}) {
    std::optional<BusMessage> got = p->next();
    ASSERT_TRUE(got);
    EXPECT_EQ(p->link->peer(got->sender)->clientId, zelqClientId());
    EXPECT_EQ(got->senderClass, kClassZup);
    EXPECT_EQ(got->frame.opcode, 48);
    EXPECT_EQ(got->frame.modelIdText(), "ABC");
    EXPECT_EQ(got->frame.msgTime, 12.5);
    EXPECT_EQ(got->frame.items, (std::vector<BusItem>{BusItem::text("to class"), BusItem::integer(3)}));
  }
  int operatorAddress = port->log_on(kClassOperator);
  port->push("to address");
  port->write(operatorAddress, 205, "   ");
  std::optional<BusMessage> got = op.next();
  ASSERT_TRUE(got);
  EXPECT_EQ(firstText(*got), "to address");  // the class write never reached the operator
  EXPECT_FALSE(sim1.next(100ms));
}

// Messages from peers reach the non-reply handler with their sender; the mask of zelqScheduler
// passes only the classes it names.
TEST_F(BusBrokerTest, NonRepliesReachTheHandlerWithTheirSender) {
  Peer sim = peer(kClassSimulator);
  Peer instance = peer(kClassInstance);
  auto port = app();
  int simAddress = port->log_on(kClassSimulator);
  std::optional<BusMessage> logon = sim.next(200ms);  // nothing but the log-on control reaches the peer
  EXPECT_FALSE(logon);
  int me = sim.link->clients().at(0);
  static int senderSeen = 0;
  static int senderClassSeen = 0;
  zelqRegisterNonReply([](int opcode, zelqMsgPort* p) {
    recordNonReply(opcode, p);
    senderSeen = p->sender();
    senderClassSeen = p->senderClass();
  });
  int instanceMe = instance.link->addressOf(zelqClientId());
  instance.tell(instanceMe, 7, {BusItem::text("from instance")});
  std::this_thread::sleep_for(50ms);
  sim.tell(me, 32, {BusItem::text("status")});
  ASSERT_TRUE(scheduleUntil([] { return !seen.empty(); }, 2000ms, kClassSimulator | kClassOperator));
  scheduleUntil([] { return false; }, 50ms, kClassSimulator | kClassOperator);
  EXPECT_EQ(seen, std::vector<std::string>{"message 32 status"});
  EXPECT_EQ(senderSeen, simAddress);
  EXPECT_EQ(senderClassSeen, kClassSimulator);
}

TEST_F(BusBrokerTest, BlockingRequestGetsItsReplyOrTimesOut) {
  Peer sim = peer(kClassSimulator);
  auto port = app();
  int address = port->log_on(kClassSimulator);
  zelqRegisterNonReply(recordNonReply);
  std::optional<BusMessage> request;
  idleWork = [&] {
    if (!request && (request = sim.next(5ms))) sim.answer(*request, {BusItem::text("T1"), BusItem::real(4.5)});
  };
  port->push("T1");
  zelqMsgPort* reply = zelqRequestBlock(*port, address, 64, "ABC", 30, runIdleWork);
  ASSERT_NE(reply, nullptr);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->frame.modelIdText(), "ABC");
  EXPECT_EQ(request->frame.items, std::vector<BusItem>{BusItem::text("T1")});
  EXPECT_EQ(reply->opcode(), 64);
  EXPECT_EQ(reply->check_template("svrv"), 1);

  // No answer: nothing after the limit, not before it; the late answer goes to no one.
  std::optional<BusMessage> unanswered;
  idleWork = [&] {
    if (!unanswered) unanswered = sim.next(5ms);
  };
  Clock::time_point start = Clock::now();
  EXPECT_EQ(zelqRequestBlock(*port, address, 64, "ABC", 0.3, runIdleWork), nullptr);
  auto waited = Clock::now() - start;
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 1000ms);
  ASSERT_TRUE(unanswered);
  expectLateAnswerIgnored(sim, *unanswered);
}

// A request made while another waits (a timer inside the first wait) gets its own reply; the
// first one's reply, arriving during the nested wait, is handed to no one but the first request.
TEST_F(BusBrokerTest, NestedRequestsEachGetTheirOwnReply) {
  Peer sim = peer(kClassSimulator);
  auto port = app();
  int address = port->log_on(kClassSimulator);
  zelqRegisterNonReply(recordNonReply);
  std::vector<BusMessage> requests;
  zelqMsgPort* inner = nullptr;
  bool nestedStarted = false;
  idleWork = [&] {
    zelqScheduler(0);  // the tick that runs inside every wait
    if (std::optional<BusMessage> r = sim.next(5ms)) requests.push_back(std::move(*r));
    if (requests.size() == 2) {  // answer the outer request first, while the inner one waits
      sim.answer(requests[0], {BusItem::text("outer")});
      sim.answer(requests[1], {BusItem::text("inner")});
      requests.push_back({});
    }
    if (!nestedStarted) {
      nestedStarted = true;
      zelqMsgPort scratch;
      scratch.push("inner?");
      inner = zelqRequestBlock(scratch, address, 64, "ABC", 5, runIdleWork);
    }
  };
  port->push("outer?");
  zelqMsgPort* outer = zelqRequestBlock(*port, address, 64, "ABC", 5, runIdleWork);
  ASSERT_NE(outer, nullptr);
  ASSERT_NE(inner, nullptr);
  std::string text;
  outer->pop(text);
  EXPECT_EQ(text, "outer");
  inner->pop(text);
  EXPECT_EQ(text, "inner");
  EXPECT_TRUE(seen.empty());
}

// Requests sent together, as a statement's prefetch sends its reads.
struct Batch {
  std::vector<std::unique_ptr<zelqMsgPort>> ports;
  std::vector<zelqBatchRequest> requests;

  // One request per text, each with the text as its one item, under `modelIds` in turn.
  Batch(const std::vector<std::string>& texts, const std::vector<std::string_view>& modelIds) {
    for (size_t k = 0; k < texts.size(); ++k) {
      ports.push_back(std::make_unique<zelqMsgPort>());
      ports.back()->push(texts[k]);
      requests.push_back({ports.back().get(), modelIds[k % modelIds.size()]});
    }
  }
};

// The first text of each reply, "-" where none came.
std::vector<std::string> replyTexts(const std::vector<std::unique_ptr<zelqMsgPort>>& replies) {
  std::vector<std::string> texts;
  for (const auto& reply : replies) {
    std::string text = "-";
    if (reply) reply->pop(text);
    texts.push_back(text);
  }
  return texts;
}

// All requests go out before any reply is awaited, in order; replies answering in another order
// reach their own request, and one never answered is nullptr after the limit (its late answer
// goes to no one), while the others are kept.
TEST_F(BusBrokerTest, RequestsSentTogetherTakeTheirRepliesAsTheyCome) {
  Peer sim = peer(kClassSimulator);
  auto port = app();
  int address = port->log_on(kClassSimulator);
  zelqRegisterNonReply(recordNonReply);
  std::vector<BusMessage> requests;
  size_t idleCallsBeforeAll = 0;
  idleWork = [&] {
    if (requests.size() < 3) ++idleCallsBeforeAll;
    while (std::optional<BusMessage> r = sim.next(requests.size() < 3 ? 5ms : 0ms)) requests.push_back(std::move(*r));
    if (requests.size() == 3) {
      sim.answer(requests[2], {BusItem::text("c")});
      sim.answer(requests[0], {BusItem::text("a")});
      requests.push_back({});
    }
  };
  Batch batch({"A", "B", "C"}, {"ABC", "DEF"});
  Clock::time_point start = Clock::now();
  std::vector<std::unique_ptr<zelqMsgPort>> replies = zelqRequestAll(batch.requests, address, 64, 0.3, runIdleWork);
  auto waited = Clock::now() - start;
  EXPECT_EQ(replyTexts(replies), (std::vector<std::string>{"a", "-", "c"}));
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 1000ms);
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_LE(idleCallsBeforeAll, 1u);  // the three went out before the first wait
  std::vector<std::string> sent;
  for (size_t k = 0; k < 3; ++k) sent.push_back(firstText(requests[k]) + " " + std::string(requests[k].frame.modelIdText()));
  EXPECT_EQ(sent, (std::vector<std::string>{"A ABC", "B DEF", "C ABC"}));
  EXPECT_EQ(replies[0]->opcode(), 64);
  EXPECT_EQ(replies[2]->sender(), address);

  expectLateAnswerIgnored(sim, requests[1]);
}

// A peer that leaves while requests wait on it: the unanswered ones end at once, with no reply,
// the answered one keeps its reply; a request to no peer at all gives none without waiting.
TEST_F(BusBrokerTest, RequestsSentTogetherEndWhenTheirPeerLeaves) {
  Peer sim = peer(kClassSimulator);
  auto port = app();
  int address = port->log_on(kClassSimulator);
  std::vector<BusMessage> requests;
  idleWork = [&] {
    if (!sim.link) return;
    while (std::optional<BusMessage> r = sim.next(5ms)) requests.push_back(std::move(*r));
    if (requests.size() == 3) {
      sim.answer(requests[0], {BusItem::text("a")});
      sim.link.reset();  // leaves the bus cleanly
    }
  };
  Batch batch({"A", "B", "C"}, {"ABC"});
  Clock::time_point start = Clock::now();
  std::vector<std::unique_ptr<zelqMsgPort>> replies = zelqRequestAll(batch.requests, address, 64, 10, runIdleWork);
  EXPECT_LT(Clock::now() - start, 3s);
  EXPECT_EQ(replyTexts(replies), (std::vector<std::string>{"a", "-", "-"}));

  start = Clock::now();
  Batch toNobody({"A", "B"}, {"ABC"});
  EXPECT_EQ(replyTexts(zelqRequestAll(toNobody.requests, address, 64, 10, runIdleWork)),
            (std::vector<std::string>{"-", "-"}));
  EXPECT_LT(Clock::now() - start, 100ms);
}

// zelqScheduler hands messages on in the order they came; replies reach the callback that asked,
// and only from the peer that was asked.
TEST_F(BusBrokerTest, SchedulerKeepsArrivalOrderAndChecksWhoReplies) {
  Peer sim = peer(kClassSimulator);
  Peer other = peer(kClassSimulator);
  auto port = app();
  int address = port->log_on(kClassSimulator);
  zelqRegisterNonReply(recordNonReply);
  ASSERT_EQ(zelqRequest(*port, address, 32, "   ", recordReply, const_cast<char*>("R1")), 1);
  std::optional<BusMessage> request = sim.next();
  ASSERT_TRUE(request);
  // The other peer replies first with the same request id: refused.
  BusMessage forged = *request;
  forged.sender = other.link->addressOf(zelqClientId());
  other.answer(forged, {BusItem::text("forged")});
  std::this_thread::sleep_for(50ms);
  int me = request->sender;
  sim.tell(me, 501, {BusItem::text("N1")});
  sim.answer(*request, {BusItem::text("genuine")});
  sim.answer(*request, {BusItem::text("again")}, request->frame.requestId + 100);  // unknown id
  sim.tell(me, 502, {BusItem::text("N2")});
  ASSERT_TRUE(scheduleUntil([] { return seen.size() >= 3; }));
  scheduleUntil([] { return false; }, 50ms);
  EXPECT_EQ(seen, (std::vector<std::string>{"message 501 N1", "reply R1 genuine", "message 502 N2"}));
}

// The shipped ACL binds the sender in the topic to the connected client: a forged sender is dropped
// by the broker. Without the ACL the same forgery goes through, which is what the ACL is for. The
// same holds for the inbox of a receiver with a segment.
TEST(BusAcl, ForgedSenderIsDroppedByTheBroker) {
  std::string acl = testing::readTextFile(testing::sourceFile("docs/bus.acl"));
  ASSERT_FALSE(acl.empty());
  for (const std::string segment : {"", "leaf1"}) {
  for (bool withAcl : {true, false}) {
    SCOPED_TRACE((withAcl ? "with ACL, segment " : "without ACL, segment ") + segment);
    auto broker = PrivateBroker::start(withAcl ? acl : "");
    ASSERT_TRUE(broker);
    BusOptions options{.broker = *parseBrokerAddress(broker->address()), .instance = "acl", .segment = segment};
    Peer receiver(BusConnection::open(options, kClassZup));
    options.segment.clear();
    Peer honest(BusConnection::open(options, kClassSimulator));
    ASSERT_TRUE(receiver.link && honest.link);

    mosquitto* mallory = mosquitto_new("mallory", true, nullptr);
    ASSERT_EQ(mosquitto_connect(mallory, "127.0.0.1", broker->port(), 30), MOSQ_ERR_SUCCESS);
    BusFrame forged;
    forged.opcode = 514;
    std::string bytes = encodeFrame(forged);
    std::string asHonest = inboxTopic("acl", receiver.link->clientId(), honest.link->clientId(), segment);
    std::string asItself = inboxTopic("acl", receiver.link->clientId(), "-/mallory", segment);
    mosquitto_publish(mallory, nullptr, asHonest.c_str(), static_cast<int>(bytes.size()), bytes.data(), 0, false);
    BusFrame marker;
    marker.opcode = 1;
    bytes = encodeFrame(marker);
    mosquitto_publish(mallory, nullptr, asItself.c_str(), static_cast<int>(bytes.size()), bytes.data(), 0, false);
    honest.tell(honest.link->addressOf(receiver.link->clientId()), 32);

    // Mallory's marker comes after its forgery, if the forgery is delivered at all.
    std::vector<std::pair<std::string, int>> got;
    while (std::optional<BusMessage> m = receiver.next(1000ms)) {
      got.emplace_back(receiver.link->peer(m->sender)->clientId, m->frame.opcode);
      if (got.size() == 3 || (got.size() == 2 && withAcl)) break;
    }
    bool forgeryArrived = std::count(got.begin(), got.end(), std::make_pair(honest.link->clientId(), 514)) > 0;
    EXPECT_EQ(forgeryArrived, !withAcl);
    EXPECT_EQ(std::count(got.begin(), got.end(), std::make_pair(honest.link->clientId(), 32)), 1);
    EXPECT_EQ(std::count(got.begin(), got.end(), std::make_pair(std::string("-/mallory"), 1)), 1);
    mosquitto_disconnect(mallory);
    mosquitto_destroy(mallory);
  }
  }
}

// A frame on a shared topic reaches the processes that follow its owner, as the owner's plain
// message, and nobody else; following stops when asked. Under the development ACL.
TEST(BusShared, OnlyFollowersGetTheOwnersSharedMessages) {
  auto broker = PrivateBroker::start(testing::readTextFile(testing::sourceFile("docs/bus.acl")));
  ASSERT_TRUE(broker);
  BusOptions options{.broker = *parseBrokerAddress(broker->address()), .instance = "shared"};
  Peer sim(BusConnection::open(options, kClassSimulator));
  Peer follower(BusConnection::open(options, kClassZup));
  Peer other(BusConnection::open(options, kClassZup));
  ASSERT_TRUE(sim.link && follower.link && other.link);
  const int simAddress = follower.link->addressOf(sim.link->clientId());
  follower.link->followShared(simAddress, true);
  follower.next(200ms);  // the subscription is in place

  BusFrame status;
  status.opcode = 32;
  status.items = {BusItem::real(1.5)};
  BusFrame reply = status;
  reply.flags = kFrameReply;
  reply.requestId = 7;
  EXPECT_FALSE(sim.link->publishShared(reply));  // replies go to one asker's inbox only
  ASSERT_TRUE(sim.link->publishShared(status));
  std::optional<BusMessage> got = follower.next(1000ms);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->sender, simAddress);
  EXPECT_EQ(got->senderClass, kClassSimulator);
  EXPECT_EQ(got->frame.opcode, 32);
  EXPECT_FALSE(follower.next(200ms));
  EXPECT_FALSE(other.next(100ms));

  follower.link->followShared(simAddress, false);
  follower.next(200ms);
  ASSERT_TRUE(sim.link->publishShared(status));
  EXPECT_FALSE(follower.next(300ms));
}

// With a peer in its own process: requests answered there, the greeting on log-on, and presence
// that ends with the process, killed or leaving cleanly.
class BusProcessTest : public BusBrokerTest {
 protected:
  std::optional<ChildProcess> startPeer() {
    std::string program = testing::findProgram("zup_bus_peer");
    EXPECT_FALSE(program.empty());
    ChildOptions options;
    options.argv = {program, "echo", "-host", broker_->address(), "-instance", instance_, "-class", "0x10000"};
    options.stdoutPath = dir_.path() + "/peer.out";
    options.stderrPath = dir_.path() + "/peer.err";
    std::optional<ChildProcess> child = ChildProcess::start(options);
    EXPECT_TRUE(child && testing::waitForText(options.stdoutPath, "ready", 3s));
    return child;
  }
  // How long is_user(simulator) stays true, polled every 10 ms, up to 3 s.
  std::chrono::milliseconds presenceLingers(zelqMsgPort& port) {
    Clock::time_point start = Clock::now();
    while (port.is_user(kClassSimulator) && Clock::now() - start < 3s) std::this_thread::sleep_for(10ms);
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  }
  testing::TempDir dir_;
};

TEST_F(BusProcessTest, PeerProcessAnswersAndGreets) {
  std::optional<ChildProcess> child = startPeer();
  auto port = app();
  zelqRegisterNonReply(recordNonReply);
  int sim = port->log_on(kClassSimulator);
  ASSERT_NE(sim, 0);
  ASSERT_TRUE(scheduleUntil([] { return !seen.empty(); }));
  EXPECT_EQ(seen[0], "message 100 hello");

  port->push(-7);
  port->push(2.25);
  port->push("text");
  port->push(std::vector<std::string>{"a", "b"});
  zelqMsgPort* reply = zelqRequestBlock(*port, sim, 64, "ABC", 5, vyx1Event);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->check_template("ivrvsvsa"), 1);
  EXPECT_EQ(reply->modelId(), "ABC");
  EXPECT_EQ(reply->sender(), sim);
  EXPECT_EQ(reply->senderClass(), kClassSimulator);

  zelqMsgPort ask;
  reply = zelqRequestBlock(ask, sim, 998, "   ", 5, vyx1Event);  // the peer's clients
  ASSERT_NE(reply, nullptr);
  int count = 0;
  int peerClass = 0;
  EXPECT_TRUE(reply->pop(count) && reply->pop(peerClass));
  EXPECT_EQ(count, 1);
  EXPECT_EQ(peerClass, kClassZup);
}

TEST_F(BusProcessTest, KilledPeerIsGoneWithinASecond) {
  std::optional<ChildProcess> child = startPeer();
  auto port = app();
  ASSERT_EQ(port->is_user(kClassSimulator), 1);
  child->kill(SIGKILL);
  EXPECT_LT(presenceLingers(*port), 1000ms);
}

TEST_F(BusProcessTest, PeerLeavingCleanlyIsGoneAtOnce) {
  std::optional<ChildProcess> child = startPeer();
  auto port = app();
  int sim = port->log_on(kClassSimulator);
  ASSERT_NE(sim, 0);
  port->write(sim, 999, "   ");
  EXPECT_EQ(child->waitFor(2s), 0);
  EXPECT_LT(presenceLingers(*port), 200ms);
}

// A long-lived peer meets many short-lived clients: each is forgotten once it has left, so the
// table stays small and the newest client still gets an address and is heard.
TEST(BusPeers, PeersThatLeftAreForgotten) {
  resetBus();
  auto broker = PrivateBroker::start();
  ASSERT_TRUE(broker);
  // No outage limit: a peer that left is kept only the margin.
  BusOptions options{.broker = *parseBrokerAddress(broker->address()), .instance = "forget", .outageLimit = 0};
  auto sim = BusConnection::open(options, kClassSimulator);
  ASSERT_TRUE(sim);
  const size_t own = sim->knownPeers();  // its own id, met by its start-up marker
  for (int run = 0; run < 20; ++run) {
    auto client = BusConnection::open(options, kClassZup);
    ASSERT_TRUE(client);
    BusFrame frame;
    frame.opcode = 48;
    ASSERT_TRUE(client->send(client->findPeer(kClassSimulator), frame));
  }
  Clock::time_point start = Clock::now();
  size_t heard = 0;
  while (Clock::now() - start < 5s && (heard < 20 || sim->knownPeers() > own)) {
    sim->pump(10);
    heard += sim->takeMessages().size();
  }
  EXPECT_EQ(heard, 20u);
  EXPECT_EQ(sim->knownPeers(), own);
  resetBus();
}

// A message over the size limit is refused by the sender and counted; the broker's own limit
// (in every configuration we ship) drops one that a client without the check publishes, so the
// receiver goes on with the next message as if nothing had come.
TEST(BusSize, OversizedMessagesAreRefusedAndCounted) {
  resetBus();
  auto broker = PrivateBroker::start();
  ASSERT_TRUE(broker);
  BusOptions options{.broker = *parseBrokerAddress(broker->address()), .instance = "size"};
  auto sim = BusConnection::open(options, kClassSimulator);
  auto client = BusConnection::open(options, kClassZup);
  ASSERT_TRUE(sim && client);
  const int to = client->findPeer(kClassSimulator);
  BusFrame big;
  big.opcode = 48;
  big.items = {BusItem::text(std::string(BusConnection::kMaxMessageBytes, 'x'))};
  EXPECT_FALSE(client->send(to, big));
  EXPECT_EQ(client->oversizedSent(), 1u);

  mosquitto* raw = mosquitto_new(nullptr, true, nullptr);
  ASSERT_EQ(mosquitto_connect(raw, "127.0.0.1", broker->port(), 30), MOSQ_ERR_SUCCESS);
  const std::string topic = inboxTopic("size", sim->clientId(), "-/raw");
  const std::string payload(2 << 20, 'x');
  mosquitto_publish(raw, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 0, false);
  BusFrame small;
  small.opcode = 49;
  const std::string smallPayload = encodeFrame(small);
  mosquitto_publish(raw, nullptr, topic.c_str(), static_cast<int>(smallPayload.size()), smallPayload.data(), 0, false);
  for (int k = 0; k < 50; ++k) mosquitto_loop(raw, 10, 1);
  std::deque<BusMessage> got;
  for (Clock::time_point start = Clock::now(); got.empty() && Clock::now() - start < 3s;) {
    sim->pump(10);
    got = sim->takeMessages();
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got.front().frame.opcode, 49);
  mosquitto_disconnect(raw);
  mosquitto_destroy(raw);
  resetBus();
}

// Whether `events` holds a log-on (loggedOn) or log-off of `peerClass`.
bool hasLogon(const std::vector<LogonEvent>& events, int peerClass, bool loggedOn) {
  for (const LogonEvent& event : events) {
    if (event.peerClass == peerClass && event.loggedOn == loggedOn) return true;
  }
  return false;
}

// When the broker goes away both clients keep trying; a request meanwhile gives no reply at once
// (this process does not wait out outages). Once the broker is back on its port, both are on
// the bus again under the same addresses, the log-on is renewed and the shared topic followed
// before is followed again.
TEST(BusLoss, LostBrokerIsReconnectedAndTheLogOnRenewed) {
  resetBus();
  auto broker = PrivateBroker::start();
  ASSERT_TRUE(broker);
  BusOptions options{.broker = *parseBrokerAddress(broker->address()), .instance = "loss"};
  auto sim = BusConnection::open(options, kClassSimulator);
  ASSERT_TRUE(sim);
  zelqMsgPort port({"zup", "-host", broker->address(), "-instance", "loss", "x.zup"}, kClassZup, 1, 0, 1);
  int address = port.log_on(kClassSimulator);
  ASSERT_NE(address, 0);
  zelqFollowShared(address, true);
  auto pumpUntil = [&](const std::function<bool(std::vector<LogonEvent>&)>& done) {
    std::vector<LogonEvent> events;
    for (Clock::time_point start = Clock::now(); Clock::now() - start < 5s;) {
      sim->pump(5);
      zelqPeerPresent(address);
      for (const LogonEvent& event : sim->takeLogonEvents()) events.push_back(event);
      if (done(events)) return true;
    }
    return false;
  };
  ASSERT_TRUE(pumpUntil([](auto& events) { return hasLogon(events, kClassZup, true); }));

  broker->stop();
  ASSERT_TRUE(pumpUntil([&](auto&) { return zelqBusOutage() && sim->linkDown(); }));
  Clock::time_point start = Clock::now();
  EXPECT_EQ(zelqRequestBlock(port, address, 32, "   ", 30, nullptr), nullptr);
  EXPECT_LT(Clock::now() - start, 100ms);

  ASSERT_TRUE(broker->restart());
  std::vector<LogonEvent> after;
  EXPECT_TRUE(pumpUntil([&](auto& events) {
    after = events;
    return !zelqBusOutage() && hasLogon(events, kClassZup, true);
  }));
  EXPECT_TRUE(sim->connected());
  EXPECT_TRUE(zelqPeerPresent(address));
  EXPECT_EQ(zelqPeerId(address), sim->clientId());
  EXPECT_EQ(sim->reconnects(), 1u);

  static int sharedFrom = 0;
  zelqRegisterNonReply([](int, zelqMsgPort* message) { sharedFrom = message->sender(); });
  BusFrame status;
  status.opcode = 32;
  for (Clock::time_point begin = Clock::now(); sharedFrom == 0 && Clock::now() - begin < 3s;) {
    sim->publishShared(status);  // again until the renewed subscription is in place
    sim->pump(20);
    zelqPeerPresent(address);
    zelqScheduler(0);
  }
  EXPECT_EQ(sharedFrom, address);
  resetBus();
}

// A broker restarted while requests sent together wait (in a process that waits out outages):
// once the link and the peer are back, the unanswered ones are asked again and each gets its own
// reply.
TEST(BusLoss, RequestsSentTogetherAreAskedAgainAfterAnOutage) {
  resetBus();
  auto broker = PrivateBroker::start();
  ASSERT_TRUE(broker);
  testing::TempDir dir;
  ChildOptions options;
  options.argv = {testing::findProgram("zup_bus_peer"), "echo", "-host", broker->address(), "-instance", "again",
                  "-class", "0x10000"};
  options.stdoutPath = dir.path() + "/peer.out";
  options.stderrPath = dir.path() + "/peer.err";
  std::optional<ChildProcess> echo = ChildProcess::start(options);
  ASSERT_TRUE(echo && testing::waitForText(options.stdoutPath, "ready", 3s));
  zelqMsgPort port({"zup", "-host", broker->address(), "-instance", "again", "x.zup"}, kClassZup, 1, 0, 1);
  zelqRegisterBusLost([](const std::string&) { ADD_FAILURE() << "bus lost"; });
  static std::vector<bool> linkUps;
  linkUps.clear();
  zelqRegisterLinkState([](bool up, const std::string&) { linkUps.push_back(up); });
  int address = port.log_on(kClassSimulator);
  ASSERT_NE(address, 0);
  static PrivateBroker* restarting = broker.get();
  static bool restarted = false;
  restarted = false;
  Batch batch({"A", "B", "C", "D"}, {"ABC"});
  broker->pause();  // the requests go down with the broker: none is answered before the restart
  std::vector<std::unique_ptr<zelqMsgPort>> replies = zelqRequestAll(batch.requests, address, 64, 10, [] {
    if (!restarted) restarted = restarting->restart();
    vyx1Event();
  });
  EXPECT_TRUE(restarted);
  EXPECT_EQ(replyTexts(replies), (std::vector<std::string>{"A", "B", "C", "D"}));
  EXPECT_EQ(linkUps, (std::vector<bool>{false, true}));
  resetBus();
}

// A client that leaves while the broker lags, with input it never read: every message it sent
// still reaches its peer once the broker catches up. (A socket closed with unread input is reset;
// the broker notices when it next writes to it, and drops what it had not read from it yet.)
TEST(BusLeave, LastMessagesSurviveABrokerThatLags) {
  resetBus();
  auto broker = PrivateBroker::start();
  ASSERT_TRUE(broker);
  BusOptions options{.broker = *parseBrokerAddress(broker->address()), .instance = "leave"};
  Peer sim(BusConnection::open(options, kClassSimulator));
  auto client = BusConnection::open(options, kClassZup);
  ASSERT_TRUE(sim.link && client);
  for (Clock::time_point start = Clock::now(); sim.link->findPeer(kClassZup) == 0 && Clock::now() - start < 2s;) {
    sim.link->pump(5);
  }
  const int clientAddress = sim.link->findPeer(kClassZup);
  ASSERT_NE(clientAddress, 0);
  sim.tell(clientAddress, 50);  // the client never reads it
  std::this_thread::sleep_for(200ms);
  broker->pause();
  sim.tell(clientAddress, 51);  // the broker passes it on to the client before it has read the client's last messages
  const int to = client->findPeer(kClassSimulator);
  for (int opcode = 60; opcode < 65; ++opcode) {
    BusFrame frame;
    frame.opcode = opcode;
    ASSERT_TRUE(client->send(to, frame));
  }
  std::thread resume([&] {
    std::this_thread::sleep_for(300ms);
    broker->resume();
  });
  client.reset();
  resume.join();
  std::vector<int> got;
  while (std::optional<BusMessage> m = sim.next(3000ms)) {
    got.push_back(m->frame.opcode);
    if (got.size() == 5) break;
  }
  EXPECT_EQ(got, (std::vector<int>{60, 61, 62, 63, 64}));
  resetBus();
}

// A broker that never reads again holds a leaving client for a bounded time only.
TEST(BusLeave, LeavingAHungBrokerIsBounded) {
  resetBus();
  auto broker = PrivateBroker::start();
  ASSERT_TRUE(broker);
  BusOptions options{.broker = *parseBrokerAddress(broker->address()), .instance = "hung"};
  auto client = BusConnection::open(options, kClassZup);
  ASSERT_TRUE(client);
  broker->pause();
  const Clock::time_point start = Clock::now();
  client.reset();
  EXPECT_LT(Clock::now() - start, 3s);
  broker->resume();
  resetBus();
}

}  // namespace
}  // namespace zup
