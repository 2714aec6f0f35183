// tests/platform/bus_lanes_test.cpp: lanes over the in-memory broker: which connection of a laned simulator a run talks to, and the presence frame with and without lanes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/bus_connection.h"
#include "platform/msg_port.h"
#include "tests/support/memory_transport.h"

namespace zup {
namespace {

using testing::MemoryBroker;
using Client = testing::MemoryClient;

constexpr const char* kInstance = "lanes";

BusOptions optionsFor(std::string segment, std::vector<std::string> lanes = {}, bool announces = true) {
  BusOptions options{.broker = {"memory", 0}, .instance = kInstance};
  options.segment = std::move(segment);
  options.lanes = std::move(lanes);
  options.announces = announces;
  return options;
}

void settle(std::initializer_list<BusConnection*> links) {
  for (int round = 0; round < 4; ++round) {
    for (BusConnection* link : links) link->service();
  }
}

BusFrame dataFrame(int n, uint32_t requestId = 0) {
  BusFrame frame;
  frame.opcode = 48;
  frame.requestId = requestId;
  frame.items = {BusItem::integer(n)};
  return frame;
}

// The topics `from` published to `to`'s inboxes (under any segment), in order.
std::vector<std::string> inboxTopicsUsed(const MemoryBroker& broker, const std::string& from, const std::string& to) {
  std::vector<std::string> topics;
  for (const auto& [topic, payload] : broker.published()) {
    if (topic.ends_with("/to/" + to + "/from/" + from)) topics.push_back(topic);
  }
  return topics;
}

// A simulator whose main link announces lanes for s1 and s2, and the lane of s1 (same identity,
// no presence of its own), on one broker.
class BusLanes : public ::testing::Test {
 protected:
  void SetUp() override {
    const BusIdentity identity = makeIdentity(kClassSimulator, "");
    sim = testing::joinMemoryBroker(broker, kClassSimulator, optionsFor("", {"s1", "s2"}), identity);
    lane = testing::joinMemoryBroker(broker, kClassSimulator, optionsFor("s1", {}, false), laneIdentity(identity.key()));
    ASSERT_TRUE(sim.link && lane.link);
    ASSERT_EQ(lane.link->clientId(), sim.link->clientId());
  }

  Client runIn(const std::string& segment) {
    return testing::joinMemoryBroker(broker, kClassZup, optionsFor(segment), makeIdentity(kClassZup, ""));
  }

  MemoryBroker broker;
  Client sim;
  Client lane;
};

// A run of s1 logs on, writes, asks and logs off: all of it reaches the lane and nothing the main
// link, every topic it used is the simulator's inbox under s1, and the lane's answers carry one
// run of sequence numbers, which the run confirms to the lane.
TEST_F(BusLanes, ARunOfALaneSegmentTalksToTheSimulatorThroughTheLaneOnly) {
  Client run = runIn("s1");
  ASSERT_TRUE(run.link);
  const int toSim = run.link->findPeer(kClassSimulator);
  ASSERT_NE(toSim, 0);
  EXPECT_EQ(run.link->peer(toSim)->lanes, (std::vector<std::string>{"s1", "s2"}));
  EXPECT_NE(run.link->peer(toSim)->features & kFeatureLanes, 0u);

  run.link->sendControl(toSim, ControlCode::Logon);
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(run.link->send(toSim, dataFrame(n)));
  ASSERT_TRUE(run.link->send(toSim, dataFrame(4, 7)));
  settle({sim.link.get(), lane.link.get(), run.link.get()});

  EXPECT_TRUE(sim.link->takeLogonEvents().empty());
  EXPECT_TRUE(sim.link->takeMessages().empty());
  std::vector<LogonEvent> logons = lane.link->takeLogonEvents();
  ASSERT_EQ(logons.size(), 1u);
  EXPECT_TRUE(logons[0].loggedOn);
  const int toRun = logons[0].address;
  std::vector<int> read;
  for (const BusMessage& message : lane.link->takeMessages()) {
    EXPECT_EQ(message.sender, toRun);
    read.push_back(std::get<int32_t>(message.frame.items.at(0).value));
  }
  EXPECT_EQ(read, (std::vector<int>{1, 2, 3, 4}));

  BusFrame reply = dataFrame(40, 7);
  reply.flags = kFrameReply;
  ASSERT_TRUE(lane.link->send(toRun, reply));
  ASSERT_TRUE(lane.link->send(toRun, dataFrame(41)));
  settle({sim.link.get(), lane.link.get(), run.link.get()});
  std::vector<uint32_t> sequences;
  for (const BusMessage& message : run.link->takeMessages()) sequences.push_back(message.frame.sequence);
  EXPECT_EQ(sequences, (std::vector<uint32_t>{1, 2}));
  lane.link->sendControl(toRun, ControlCode::AckRequest);
  settle({sim.link.get(), lane.link.get(), run.link.get()});
  EXPECT_EQ(lane.link->peer(toRun)->ackedSeq, 2u);

  run.link->sendControl(toSim, ControlCode::Logoff);
  settle({sim.link.get(), lane.link.get(), run.link.get()});
  logons = lane.link->takeLogonEvents();
  ASSERT_EQ(logons.size(), 1u);
  EXPECT_FALSE(logons[0].loggedOn);
  EXPECT_TRUE(sim.link->takeLogonEvents().empty());

  const std::vector<std::string> topics = inboxTopicsUsed(broker, run.link->clientId(), sim.link->clientId());
  ASSERT_GE(topics.size(), 7u);  // log-on, four messages, the confirmation, log-off
  for (const std::string& topic : topics) EXPECT_EQ(topic, inboxTopic(kInstance, sim.link->clientId(), run.link->clientId(), "s1"));
  EXPECT_EQ(run.link->lostFromPeers() + lane.link->lostFromPeers(), 0u);
}

// A run without a segment, or of a segment that is no lane, talks to the main link as before.
TEST_F(BusLanes, ARunOutsideTheLanesTalksToTheMainLink) {
  for (const char* segment : {"", "s3"}) {
    SCOPED_TRACE(std::string("segment '") + segment + "'");
    Client run = runIn(segment);
    ASSERT_TRUE(run.link);
    const int toSim = run.link->findPeer(kClassSimulator);
    ASSERT_NE(toSim, 0);
    run.link->sendControl(toSim, ControlCode::Logon);
    ASSERT_TRUE(run.link->send(toSim, dataFrame(1)));
    settle({sim.link.get(), lane.link.get(), run.link.get()});

    EXPECT_TRUE(lane.link->takeLogonEvents().empty());
    EXPECT_TRUE(lane.link->takeMessages().empty());
    std::vector<LogonEvent> logons = sim.link->takeLogonEvents();  // the run before may have left meanwhile
    EXPECT_EQ(std::count_if(logons.begin(), logons.end(), [](const LogonEvent& e) { return e.loggedOn; }), 1);
    EXPECT_EQ(sim.link->takeMessages().size(), 1u);
    for (const std::string& topic : inboxTopicsUsed(broker, run.link->clientId(), sim.link->clientId())) {
      EXPECT_EQ(topic, inboxTopic(kInstance, sim.link->clientId(), run.link->clientId()));
    }
  }
}

// The retained presence a connection announces: without lanes exactly the items it always had;
// with lanes the bit, the segment (empty for none, which older readers take as none) and the list.
TEST(BusLanePresence, APresenceWithoutLanesIsUnchangedAndOneWithLanesAddsTheListLast) {
  struct Case {
    const char* segment;
    std::vector<std::string> lanes;
    std::vector<BusItem> after;  // the items after class, pid, features and beat period
    uint32_t features;
  };
  const Case kCases[] = {
      {"", {}, {}, kFeatureSetMany},
      {"h1", {}, {BusItem::text("h1")}, kFeatureSetMany},
      {"", {"s1", "s2"}, {BusItem::text(""), BusItem::textList({"s1", "s2"})}, kFeatureSetMany | kFeatureLanes},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string("segment '") + c.segment + "', lanes " + std::to_string(c.lanes.size()));
    MemoryBroker broker;
    BusOptions options = optionsFor(c.segment, c.lanes);
    options.features = kFeatureSetMany;
    const BusIdentity identity = makeIdentity(kClassSimulator, "");
    Client sim = testing::joinMemoryBroker(broker, kClassSimulator, options, identity);
    ASSERT_TRUE(sim.link);
    BusFrame expected;
    expected.flags = kFrameControl;
    expected.opcode = static_cast<int32_t>(ControlCode::Presence);
    expected.items = {BusItem::integer(kClassSimulator), BusItem::integer(static_cast<int32_t>(getpid())),
                      BusItem::integer(static_cast<int32_t>(c.features)),
                      BusItem::integer(static_cast<int32_t>(BusConnection::kBeatPeriod.count()))};
    expected.items.insert(expected.items.end(), c.after.begin(), c.after.end());
    const std::string topic = presenceTopic(kInstance, kClassSimulator, identity.key());
    std::vector<std::string> announced;
    for (const auto& [published, payload] : broker.published()) {
      if (published == topic) announced.push_back(payload);
    }
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0], encodeFrame(expected));
  }
}

// A lane's connection puts nothing on any presence topic: not at start, not as a will when its
// link is cut, not when it leaves.
TEST(BusLanePresence, ALaneAnnouncesNoPresenceAndLeavesNoWill) {
  MemoryBroker broker;
  const BusIdentity identity = laneIdentity(makeIdentity(kClassSimulator, "").key());
  Client lane = testing::joinMemoryBroker(broker, kClassSimulator, optionsFor("s1", {}, false), identity);
  ASSERT_TRUE(lane.link);
  broker.cut(*lane.transport);
  settle({lane.link.get()});
  EXPECT_EQ(lane.link->reconnects(), 1u);
  lane.link.reset();
  for (const auto& [topic, payload] : broker.published()) {
    EXPECT_EQ(topic.find("/presence/"), std::string::npos) << topic;
  }
}

}  // namespace
}  // namespace zup
