// tests/e2e/faults_test.cpp: zup runs whose simulator or broker fails under them: every case ends in time with its exact outcome.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/run_fixture.h"
#include "tools/common/journal.h"

namespace zup::testing {
namespace {

using std::chrono::seconds;

constexpr char kSimulatorGone[] = "zup: Model process has terminated - aborting!\n";
constexpr int kSetOpcode = 48;

class FaultRun : public RunFixture {
 protected:
  // Starts zup on `text` and waits until the simulator has received the set {V} = 1 that the
  // script makes just before the phase under test.
  void startAndReachPhase(const std::string& text, std::vector<std::string> options = {}) {
    ASSERT_TRUE(startZup({.options = std::move(options), .text = text}));
    const bool reached = pumpUntil([this] { return !recordsOf(simRun(), kSetOpcode).empty(); }, seconds(10));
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

}  // namespace
}  // namespace zup::testing
