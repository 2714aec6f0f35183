// tests/e2e/leaf_bridge_test.cpp: runs with a segment: on leaf brokers against a simulator on the hub, joined by the shipped leaf configuration, and on one broker.
#include <gtest/gtest.h>

#include <mosquitto.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/protocol.h"
#include "tests/e2e/bus_watch.h"
#include "tests/e2e/run_fixture.h"

namespace zup::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kInstance[] = "tools-test";

// Publishes one message on `topic` through the broker at `port`, and leaves.
void publishOnce(int port, const std::string& topic) {
  mosquitto* m = mosquitto_new(nullptr, true, nullptr);
  if (mosquitto_connect(m, "127.0.0.1", port, 5) == MOSQ_ERR_SUCCESS) {
    mosquitto_publish(m, nullptr, topic.c_str(), 1, "x", 0, false);
    for (int i = 0; i < 5; ++i) mosquitto_loop(m, 10, 1);
    mosquitto_disconnect(m);
    mosquitto_loop(m, 10, 1);
  }
  mosquitto_destroy(m);
}

bool within(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  for (Clock::time_point end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(20ms)) {
    if (done()) return true;
  }
  return done();
}

// The fixture's broker is the hub, where zupsim runs without a segment; two leaf brokers bridge to
// it with the shipped leaf configuration, one for segment leaf1 and one for leaf2.
class LeafRun : public RunFixture {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    if (IsSkipped()) return;
    if (broker_->production()) GTEST_SKIP() << "the bridges of this test authenticate to no production broker";
    mosquitto_lib_init();
    for (const char* segment : {"leaf1", "leaf2"}) {
      const std::string config = leafConfig(broker_->port(), segment);
      ASSERT_FALSE(config.empty());
      leaves_.push_back(PrivateBroker::startPlain(config));
      ASSERT_TRUE(leaves_.back());
    }
    ASSERT_TRUE(startSim("real V 0\n"));
  }

  // zup on leaf1 with its segment: the fixture's run, on the leaf's broker.
  RunResult runOnLeaf(const std::string& text) {
    std::swap(broker_, leaves_[0]);
    const RunResult run = runZup({.options = {"-segment", "leaf1"}, .text = text}, 15s);
    std::swap(broker_, leaves_[0]);
    return run;
  }

  std::vector<std::unique_ptr<PrivateBroker>> leaves_;
};

// A run on a leaf reaches the simulator on the hub and gets its replies; the other leaf carries the
// simulator's presence and nothing of the run's traffic, though inboxes of its own segment reach it.
TEST_F(LeafRun, RunOnALeafReachesTheHubAndNoOtherLeaf) {
  Sniffer other(leaves_[1]->port());
  const std::string simPresence = "zelq/" + std::string(kInstance) + "/presence/10000/";
  auto carriesSimulator = [&](const PrivateBroker& leaf) {
    Sniffer look(leaf.port());
    return within(3s, [&] {
      for (const std::string& topic : look.topics()) {
        if (topic.rfind(simPresence, 0) == 0) return true;
      }
      return false;
    });
  };
  ASSERT_TRUE(carriesSimulator(*leaves_[0]));
  ASSERT_TRUE(carriesSimulator(*leaves_[1]));

  // Reads too: the replies come back from the hub to the run's inbox on leaf1.
  const RunResult run = runOnLeaf("{V} = 1\nx = {V}\n{V} = x + 1\n");
  EXPECT_EQ(run.exitCode, 0) << run.err << toolLogs();
  waitForSim(kOpSet, 2);
  std::vector<double> sets;
  for (const JournalRecord& record : recordsOf(simRun(), kOpSet)) sets.push_back(std::get<double>(record.message.items[1]));
  EXPECT_EQ(sets, (std::vector<double>{1, 2}));

  // Probes for leaf2 sent after the run, from the hub and from leaf1, arrive behind anything the
  // run's traffic could have left on the way to leaf2.
  const std::string probe = "zelq/" + std::string(kInstance) + "/at/leaf2/to/-/probe/from/-/";
  publishOnce(broker_->port(), probe + "hub");
  publishOnce(leaves_[0]->port(), probe + "leaf1");
  ASSERT_TRUE(within(5s, [&] { return other.saw(probe + "hub") && other.saw(probe + "leaf1"); }));
  for (const std::string& topic : other.topics()) {
    SCOPED_TRACE(topic);
    const bool presence = topic.find("/presence/") != std::string::npos;
    EXPECT_TRUE(presence || topic.rfind(probe, 0) == 0);
    EXPECT_EQ(topic.find("/presence/800000/"), std::string::npos);
  }
}

// The hub's monitor stops a run on a leaf: its stop goes to the run's segment.
TEST_F(LeafRun, HubMonitorStopsALeafRun) {
  ASSERT_TRUE(startMon({"-stop-after-lines", "3"}));
  const RunResult stopped = runOnLeaf("n = 0\nwhile (n < 100000)\n n = n + 1\n wait ([0.1])\nend\n");
  EXPECT_EQ(stopped.exitCode, 1);
  EXPECT_EQ(stopped.err, "zup: Execution stopped - aborting!\n");
}

// On one broker, under its ACL too (the production one in the secure run): a run and a simulator,
// each with a segment of its own, reach each other's segmented inboxes.
using SegmentRun = RunFixture;
TEST_F(SegmentRun, SegmentedInboxesOnOneBroker) {
  ASSERT_TRUE(startSim("real V 0\n", {"-segment", "hub"}));
  const RunResult run = runZup({.options = {"-segment", "leaf1"}, .text = "{V} = 1\nx = {V}\n{V} = x + 1\n"}, 10s);
  EXPECT_EQ(run.exitCode, 0) << run.err << toolLogs();
  waitForSim(kOpSet, 2);
  EXPECT_EQ(recordsOf(simRun(), kOpSet).size(), 2u);
}

}  // namespace
}  // namespace zup::testing
