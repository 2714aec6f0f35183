// tests/e2e/bridge_test.cpp: runs on one mosquitto against a simulator on another, joined by the shipped bridge configuration.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/bus_connection.h"
#include "platform/protocol.h"
#include "tests/e2e/run_fixture.h"
#include "tests/support/link_proxy.h"

namespace zup::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kBridgeClient[] = ".zelq-bridge (";  // how the near broker logs the bridge's connection

// conf/zelq-bridge.conf.example with its address pointed at 127.0.0.1:`port`.
std::string bridgeConfig(int port) {
  std::string text = readTextFile(sourceFile("conf/zelq-bridge.conf.example"));
  const size_t at = text.find("\naddress ");
  if (at == std::string::npos) return "";
  const size_t end = text.find('\n', at + 1);
  return text.replace(at + 1, end - at - 1, "address 127.0.0.1:" + std::to_string(port));
}

size_t countOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The fixture's broker is the near one, where zup runs. The far one bridges to it through a
// relay that stands for the network link, and the simulator (and zupmon) run on the far one.
class BridgedRun : public RunFixture {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    if (IsSkipped()) return;
    if (broker_->production()) GTEST_SKIP() << "the bridge of this test authenticates to no production broker";
    link_ = LinkProxy::start(broker_->port());
    ASSERT_TRUE(link_);
    const std::string config = bridgeConfig(link_->port());
    ASSERT_FALSE(config.empty());
    far_ = PrivateBroker::startPlain(config);
    ASSERT_TRUE(far_);
    ASSERT_TRUE(awaitBridge(1));
  }

  // Whether the bridge has connected to the near broker `times` times within `limit`.
  bool awaitBridge(size_t times, std::chrono::seconds limit = 5s) const {
    for (Clock::time_point end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(20ms)) {
      if (countOf(readTextFile(broker_->logPath()), kBridgeClient) >= times) return true;
    }
    return false;
  }

  // Starts zupsim, or zupmon, on the far broker; true once the near broker carries its presence.
  bool startFar(bool simulator, const std::vector<std::string>& args = {}) {
    std::swap(broker_, far_);
    const bool started = simulator ? startSim("real V 0\n", args) : startMon(args);
    std::swap(broker_, far_);
    const int peerClass = simulator ? kClassSimulator : kClassOperator;
    return started && awaitPresent(peerClass, true, 5s);
  }

  std::unique_ptr<LinkProxy> link_;
  std::unique_ptr<PrivateBroker> far_;
};

// Sets reach the simulator across the bridge, and a stop from the far zupmon ends the run there.
TEST_F(BridgedRun, RunAndStopCrossTheBridge) {
  ASSERT_TRUE(startFar(true));
  const RunResult run = runZup({.text = "{V} = 1\n{V} = 2\n"}, 10s);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  waitForSim(kOpSet, 2);
  std::vector<double> sets;
  for (const JournalRecord& record : recordsOf(simRun(), kOpSet)) sets.push_back(std::get<double>(record.message.items[1]));
  EXPECT_EQ(sets, (std::vector<double>{1, 2}));

  ASSERT_TRUE(startFar(false, {"-stop-after-lines", "3"}));
  const RunResult stopped = runZup({.text = "n = 0\nwhile (n < 100000)\n n = n + 1\n wait ([0.1])\nend\n"}, 15s);
  EXPECT_EQ(stopped.exitCode, 1);
  EXPECT_EQ(stopped.err, "zup: Execution stopped - aborting!\n");
}

// The simulator's will, fired on the far broker, reaches the run on the near one at once.
TEST_F(BridgedRun, WillCrossesTheBridge) {
  ASSERT_TRUE(startFar(true));
  startAndReachSet("{V} = 1\nwait(100000)\n");
  expectKilledSimulatorEndsRun();
}

// The link is cut, the simulator dies meanwhile (its will stays on the far side), the link comes
// back: the run ends as for a lost simulator once the beats have stopped for 3 s, the retained
// presence has lapsed on the near broker, and a new run finds no simulator.
TEST_F(BridgedRun, SimulatorDeadBehindACutLinkLeavesNoGhost) {
  ASSERT_TRUE(startFar(true));
  startAndReachSet("{V} = 1\nwait(100000)\n");
  link_->cut();
  std::this_thread::sleep_for(300ms);
  sim_->kill(SIGKILL);
  sim_->waitFor(5s);
  expectEndedForSilence(finishZup(8s));

  // mosquitto tries the bridge again about 5 s after it noticed the loss, whatever restart_timeout says.
  link_->restore();
  ASSERT_TRUE(awaitBridge(2, 15s)) << readTextFile(far_->logPath());
  const Clock::time_point back = Clock::now();
  EXPECT_TRUE(awaitPresent(kClassSimulator, false, 5s));
  EXPECT_LT(Clock::now() - back, 5s);
  expectNoSimulator();
}

}  // namespace
}  // namespace zup::testing
