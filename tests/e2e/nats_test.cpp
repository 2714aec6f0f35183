// tests/e2e/nats_test.cpp: runs on NATS MQTT nodes: a run, a stop and a will on one node, a run under the shipped accounts and permissions, and a simulator that dies behind a cut link in a three-node cluster.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/bus_connection.h"
#include "platform/protocol.h"
#include "tests/e2e/run_fixture.h"
#include "tests/support/bus_attacker.h"
#include "tests/support/link_proxy.h"
#include "tests/support/secure_bus.h"

namespace zup::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kLoopingScript[] = "n = 0\nwhile (n < 100000)\n n = n + 1\n wait ([0.1])\nend\n";
// Anonymous clients are the user anon; j.smith has a '.' in its name, which no topic level may hold here.
constexpr char kAccounts[] =
    "accounts { zelq { jetstream: enabled, users: [ {user: anon, password: anon}, {user: \"j.smith\", password: "
    "\"secret\"} ] } }\nno_auth_user: anon\n";

// Whether a process (of the zup role on a production node) can join the bus on `node` within
// `limit`: a NATS node takes MQTT clients only once JetStream is up (in a cluster, once its nodes
// have elected a leader).
bool joinable(const PrivateBroker& node, const std::string& instance, std::chrono::seconds limit = 20s) {
  BusOptions options{.broker = *parseBrokerAddress(node.address()), .instance = instance};
  for (Clock::time_point end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(100ms)) {
    if (node.production() ? connectAs(node, instance, kClassZup) : BusConnection::open(options, kClassZup)) return true;
  }
  return false;
}

// One node; the namespace and a user hold a '.', which a NATS node refuses in a topic level.
class NatsRun : public RunFixture {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    if (IsSkipped()) return;
    if (broker_->production()) GTEST_SKIP() << "the NATS node of this test is no production broker";
    if (!PrivateBroker::natsInstalled()) GTEST_SKIP() << "nats-server is not installed (scripts/setup.sh installs it)";
    instance_ = "plant.1";
    broker_ = PrivateBroker::startNats("zup-test", kAccounts);
    ASSERT_TRUE(broker_);
    ASSERT_TRUE(joinable(*broker_, instance_)) << readTextFile(broker_->logPath());
    ASSERT_TRUE(startSim("real V 0\n"));
  }

  // The options that run zup as j.smith.
  std::vector<std::string> asJSmith() {
    const std::string password = dir_.write("j.smith.password", "secret\n");
    chmod(password.c_str(), 0600);
    return {"-user", "j.smith", "-password-file", password};
  }
};

TEST_F(NatsRun, RunAndStop) {
  const RunResult run = runZup({.options = asJSmith(), .text = "{V} = 1\nx = {V}\n{V} = x + 1\n"}, 10s);
  EXPECT_EQ(run.exitCode, 0) << run.err << toolLogs();
  waitForSim(kOpSet, 2);
  std::vector<double> sets;
  for (const JournalRecord& record : recordsOf(simRun(), kOpSet)) sets.push_back(std::get<double>(record.message.items[1]));
  EXPECT_EQ(sets, (std::vector<double>{1, 2}));

  ASSERT_TRUE(startMon({"-stop-after-lines", "3"}));
  const RunResult stopped = runZup({.text = kLoopingScript}, 15s);
  EXPECT_EQ(stopped.exitCode, 1);
  EXPECT_EQ(stopped.err, "zup: Execution stopped - aborting!\n");
}

// The simulator's will: the node clears its presence and the run ends at once.
TEST_F(NatsRun, WillEndsTheRun) {
  startAndReachSet("{V} = 1\nwait(100000)\n");
  expectKilledSimulatorEndsRun();
}

// One production node: the shipped conf/zelq-nats.conf.example, every program under its role's
// account over TLS.
class NatsProductionRun : public RunFixture {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    if (IsSkipped()) return;
    if (broker_->production()) GTEST_SKIP() << "the node of this test is started once, in the plain pass";
    if (!PrivateBroker::natsInstalled()) GTEST_SKIP() << "nats-server is not installed (scripts/setup.sh installs it)";
    if (!bcryptToolInstalled()) GTEST_SKIP() << "mkpasswd is not installed (scripts/setup.sh installs whois)";
    broker_ = PrivateBroker::startNatsProduction();
    ASSERT_TRUE(broker_) << "conf/zelq-nats.conf.example could not be started (see natsProductionConfig)";
    ASSERT_TRUE(joinable(*broker_, instance_)) << readTextFile(broker_->logPath());
    ASSERT_TRUE(startSim("real V 0\n"));
  }
};

// The run logs on to the simulator and to the operator interface, reads and sets, reports to the
// monitor and takes its stop; nothing of it is refused by the node.
TEST_F(NatsProductionRun, RunsAndStopsUnderTheShippedPermissions) {
  ASSERT_TRUE(startMon({"-stop-after-lines", "6"}));
  const RunResult run = runZup({.text = "{V} = 1\nx = {V}\n{V} = x + 1\nmessage(\"x\", x)\n"}, 10s);
  EXPECT_EQ(run.exitCode, 0) << run.err << toolLogs();
  waitForSim(kOpSet, 2);
  std::vector<double> sets;
  for (const JournalRecord& record : recordsOf(simRun(), kOpSet)) sets.push_back(std::get<double>(record.message.items[1]));
  EXPECT_EQ(sets, (std::vector<double>{1, 2}));
  std::vector<std::vector<Item>> shown;
  for (const JournalRecord& record : recordsOf(waitForJournal(monJournalPath(), kOpRunDone), kOpMessage)) {
    shown.push_back(record.message.items);
  }
  EXPECT_EQ(shown, (std::vector<std::vector<Item>>{{std::string("x 1\n")}}));

  const RunResult stopped = runZup({.text = kLoopingScript}, 15s);
  EXPECT_EQ(stopped.exitCode, 1);
  EXPECT_EQ(stopped.err, "zup: Execution stopped - aborting!\n");
  EXPECT_EQ(readTextFile(broker_->logPath()).find("Violation"), std::string::npos) << readTextFile(broker_->logPath());
}

// "cluster { ... }" for a node listening for routes on `listen`, with routes to `routes` and, when
// not 0, `advertise` as the address the others are told to reach it on.
std::string clusterBlock(int listen, const std::vector<int>& routes, int advertise = 0) {
  std::string text = "cluster {\n  name: zelq\n  listen: 127.0.0.1:" + std::to_string(listen) + "\n";
  if (advertise != 0) text += "  advertise: \"127.0.0.1:" + std::to_string(advertise) + "\"\n";
  text += "  routes: [";
  for (size_t i = 0; i < routes.size(); ++i) text += (i == 0 ? " " : ", ") + std::string("nats-route://127.0.0.1:") + std::to_string(routes[i]);
  return text + " ]\n}\n";
}

// Three nodes: zup runs on the fixture's node A, the simulator on node C. A and B are routed
// directly; every route of C's, both ways, goes through a relay, so cutting the relays cuts C off.
class NatsCluster : public RunFixture {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    if (IsSkipped()) return;
    if (broker_->production()) GTEST_SKIP() << "the NATS nodes of this test are no production brokers";
    if (!PrivateBroker::natsInstalled()) GTEST_SKIP() << "nats-server is not installed (scripts/setup.sh installs it)";
    const int routeA = freeLoopbackPort(), routeB = freeLoopbackPort(), routeC = freeLoopbackPort();
    for (int target : {routeA, routeB, routeC}) {
      links_.push_back(LinkProxy::start(target));
      ASSERT_TRUE(links_.back());
    }
    broker_ = PrivateBroker::startNats("a", clusterBlock(routeA, {routeB}));
    b_ = PrivateBroker::startNats("b", clusterBlock(routeB, {routeA}));
    c_ = PrivateBroker::startNats("c", clusterBlock(routeC, {links_[0]->port(), links_[1]->port()}, links_[2]->port()));
    ASSERT_TRUE(broker_ && b_ && c_);
    for (const PrivateBroker* node : {broker_.get(), b_.get(), c_.get()}) {
      ASSERT_TRUE(joinable(*node, instance_)) << readTextFile(node->logPath());
    }
  }

  void cut(bool down) {
    for (const std::unique_ptr<LinkProxy>& link : links_) down ? link->cut() : link->restore();
  }

  std::vector<std::unique_ptr<LinkProxy>> links_;  // to A, to B and to C, for C's routes
  std::unique_ptr<PrivateBroker> b_;
  std::unique_ptr<PrivateBroker> c_;
};

// The link to C is cut and the simulator dies there meanwhile, so its will never reaches A: the run
// ends as for a lost simulator once the beats have stopped for 3 s. When the link is back, a
// newcomer on any node finds no simulator within 5 s, and a new run says there is none.
TEST_F(NatsCluster, SimulatorDeadBehindACutLinkLeavesNoGhost) {
  std::swap(broker_, c_);
  const bool started = startSim("real V 0\n");
  std::swap(broker_, c_);
  ASSERT_TRUE(started);
  ASSERT_TRUE(awaitPresent(kClassSimulator, true, 5s));
  startAndReachSet("{V} = 1\nwait(100000)\n");

  cut(true);
  std::this_thread::sleep_for(300ms);
  sim_->kill(SIGKILL);
  sim_->waitFor(5s);
  expectEndedForSilence(finishZup(8s));

  cut(false);
  const Clock::time_point back = Clock::now();
  for (const PrivateBroker* node : {broker_.get(), b_.get(), c_.get()}) {
    EXPECT_TRUE(awaitPresent(kClassSimulator, false, 5s, node)) << node->address();
  }
  EXPECT_LT(Clock::now() - back, 5s);
  expectNoSimulator(10s);
}

}  // namespace
}  // namespace zup::testing
