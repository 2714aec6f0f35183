// tests/e2e/faults_test.cpp: zup runs whose simulator or broker fails under them: every case ends in time with its exact outcome.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/run_fixture.h"
#include "tools/common/journal.h"
#include "platform/protocol.h"

namespace zup::testing {
namespace {

using std::chrono::seconds;

constexpr char kSimulatorGone[] = "zup: Model process has terminated - aborting!\n";

// The values of the sets of {V} that the simulator received in the last run, in order.
std::vector<double> setsOfV(const std::vector<JournalRecord>& records) {
  std::vector<double> values;
  for (const JournalRecord& record : records) {
    const std::vector<Item>& items = record.message.items;
    if (record.message.opcode != kOpSet || items.size() != 2 || items[0] != Item(std::string("V"))) continue;
    const double* real = std::get_if<double>(&items[1]);
    values.push_back(real ? *real : -999.0);
  }
  return values;
}

class FaultRun : public RunFixture {
 protected:
  // Starts zup on `text` and waits until the simulator has received the set {V} = 1 that the
  // script makes just before the phase under test.
  void startAndReachPhase(const std::string& text, std::vector<std::string> options = {}) {
    ASSERT_TRUE(startZup({.options = std::move(options), .text = text}));
    const bool reached = pumpUntil([this] { return !recordsOf(simRun(), kOpSet).empty(); }, seconds(10));
    ASSERT_TRUE(reached) << toolLogs();
  }

  // Ends the simulator now, as a crash would.
  void killSimulator() {
    sim_->kill(SIGKILL);
    sim_->waitFor(seconds(5));
  }

  // Waits for zup's end, which must come within `limit` of now.
  RunResult finishWithin(seconds limit) {
    const auto start = std::chrono::steady_clock::now();
    RunResult run = finishZup(limit);
    EXPECT_LT(std::chrono::steady_clock::now() - start, limit);
    return run;
  }
};

// The simulator dies while the run waits in its sequential part, inside a when block, or in a
// ramp: zup sees it gone within about a second in every phase and gives up.
TEST_F(FaultRun, SimulatorKilledInAnyPhaseEndsTheRun) {
  const std::pair<const char*, const char*> phases[] = {
      {"sequential part", "{V} = 1\nwait(100000)\n"},
      {"when block", "when (1)\n  {V} = 1\n  wait(100000)\nend\n"},
      {"ramp", "{V} = 1\nramp({W}, 10, 100000, 1)\n"},
      {"endless every", "{V} = 1\nevery (0.2)\n  i = 1\nend\n"},
  };
  for (const auto& [phase, text] : phases) {
    SCOPED_TRACE(phase);
    ASSERT_TRUE(startSim("real V 0\nreal W 0\n"));
    startAndReachPhase(text);
    killSimulator();
    const RunResult run = finishWithin(seconds(4));
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_EQ(run.err, kSimulatorGone);
  }
}

// A second simulator comes up while the first still runs, then the first stops: zup logged on
// to the first, so the run ends, even though a simulator is present.
TEST_F(FaultRun, SimulatorReplacedByAnotherEndsTheRun) {
  ASSERT_TRUE(startSim("real V 0\n"));
  startAndReachPhase("{V} = 1\nwait(100000)\n");
  std::optional<ChildProcess> first = std::exchange(sim_, std::nullopt);
  ASSERT_TRUE(startSim("real V 0\n"));
  first->kill(SIGTERM);
  first->waitFor(seconds(5));
  const RunResult run = finishWithin(seconds(4));
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_EQ(run.err, kSimulatorGone);
}

// With -resume, a simulator that comes back in time takes over the run, which goes on with the
// statement after the one it was in; when none comes back, the run ends after the wait.
TEST_F(FaultRun, ResumeWaitsForTheSimulatorToReturn) {
  for (bool returns : {true, false}) {
    SCOPED_TRACE(returns ? "returns" : "stays away");
    ASSERT_TRUE(startSim("real V 0\n"));
    startAndReachPhase("{V} = 1\nwait(1)\n{V} = 2\n", {"-resume", "2"});
    killSimulator();
    if (returns) {
      ASSERT_TRUE(startSim("real V 0\n"));
    }
    const RunResult run = finishWithin(seconds(8));
    const std::string waiting = "zup: Model process has terminated - waiting 2 s for it to return\n";
    if (returns) {
      EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
      EXPECT_EQ(run.err, waiting + "zup: Model process is back - resuming\n");
      // The first simulator had the first set; the new one (its journal starts afresh) the second.
      EXPECT_EQ(setsOfV(simJournal()), (std::vector<double>{2}));
    } else {
      EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
      EXPECT_EQ(run.err, waiting + kSimulatorGone);
    }
  }
}

// The first wait leaves a loaded machine time to see the first set and act before the second.
constexpr char kThreeSets[] = "{V} = 1\nwait(4)\n{V} = 2\nwait(0.3)\n{V} = 3\n";

// The broker goes away for about a second while the run waits, and comes back on its port: zup,
// zupsim and zupmon reconnect, and the run goes on to its end with every set made once.
TEST_F(FaultRun, BrokerRestartedWithinTheLimitLosesNothing) {
  ASSERT_TRUE(startSim("real V 0\n"));
  ASSERT_TRUE(startMon());
  startAndReachPhase(kThreeSets);
  broker_->stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  ASSERT_TRUE(broker_->restart());
  const RunResult run = finishWithin(seconds(15));
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err << toolLogs();
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(setsOfV(simRun()), (std::vector<double>{1, 2, 3}));
  for (const std::string& tool : {std::string("zupsim"), std::string("zupmon")}) {
    const std::string err = readTextFile(dir_.path() + "/" + tool + ".err");
    EXPECT_NE(err.find(tool + ": lost the message bus at " + broker_->address() + "; reconnecting\n"), std::string::npos) << err;
    EXPECT_NE(err.find(tool + ": back on the message bus at " + broker_->address() + "\n"), std::string::npos) << err;
  }
}

// A broker that hangs (stopped) for two seconds: the run just goes on once it continues.
TEST_F(FaultRun, BrokerPausedBrieflyLosesNothing) {
  ASSERT_TRUE(startSim("real V 0\n"));
  startAndReachPhase(kThreeSets);
  broker_->pause();
  std::this_thread::sleep_for(seconds(2));
  broker_->resume();
  const RunResult run = finishWithin(seconds(15));
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err << toolLogs();
  EXPECT_EQ(setsOfV(simRun()), (std::vector<double>{1, 2, 3}));
}

// A broker that is gone for good, or hangs, for longer than the outage limit (-outage 1 here)
// ends the run with a message that names it. A hung broker is noticed by the keepalive (5 s).
TEST_F(FaultRun, BrokerLostPastTheLimitEndsTheRun) {
  for (bool hang : {false, true}) {
    SCOPED_TRACE(hang ? "hung broker" : "stopped broker");
    if (hang) {
      ASSERT_TRUE(broker_->restart());
    }
    ASSERT_TRUE(startSim("real V 0\n"));
    startAndReachPhase(kThreeSets, {"-outage", "1"});
    if (hang) {
      broker_->pause();
    } else {
      broker_->stop();
    }
    const RunResult run = finishWithin(seconds(hang ? 16 : 6));
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_EQ(run.err, "zup: Message bus at " + broker_->address() + " lost - aborting!\n");
    EXPECT_EQ(setsOfV(simRun()), (std::vector<double>{1}));
    broker_->resume();
  }
}

// A write flood to a simulator made ten times slower, each set of {V} after one of a 2 KB text:
// more than the broker queues and the sockets hold. zup holds back while the simulator is a
// window behind, so every set arrives, once and in order, and the run ends with exit code 0.
TEST_F(FaultRun, SlowSimulatorUnderAWriteFloodGetsEverySetInOrder) {
  constexpr int kSets = 4000;
  ASSERT_TRUE(startSim("real V 0\ntext S x\n", {"-slow", "10"}));
  const std::string script =
      "t = \"x\"\nk = 0\nwhile (k < 11)\n  k = k + 1\n  t = t + t\nend\n"
      "i = 0\nwhile (i < " + std::to_string(kSets) + ")\n  i = i + 1\n  {S} = t\n  {V} = i\nend\n";
  const RunResult run = runZup({.text = script}, seconds(60));
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<double> values = setsOfV(simRun());
  ASSERT_EQ(values.size(), static_cast<size_t>(kSets)) << toolLogs();
  for (int k = 0; k < kSets; ++k) ASSERT_EQ(values[k], k + 1) << k;
}

}  // namespace
}  // namespace zup::testing
