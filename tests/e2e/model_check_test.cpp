// tests/e2e/model_check_test.cpp: -check, -strict, -warn and the run-time warnings of zup against zupsim and zupmon on a private broker.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/e2e/run_fixture.h"
#include "tools/common/journal.h"

namespace zup::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kSetOpcode = 48;

// Ready from the start.
constexpr char kReadyModel[] =
    "real LEVEL 2.5\n"
    "integer COUNT 3\n"
    "text MODE auto\n";

// Status 0 for its first 6 model seconds, at 2 model seconds per wall second.
constexpr char kLoadingModel[] =
    "speed 2\n"
    "push 0.1\n"
    "status 0\n"
    "status 1 at 6\n"
    "real LEVEL 2.5\n"
    "text MODE auto\n";

// Never ready.
constexpr char kNeverReadyModel[] =
    "status 0\n"
    "real LEVEL 2.5\n";

const std::string kScript =
    "x = {LEVEL} + {COUNT}\n"  // 1
    "{MODE} = \"x\"\n"         // 2
    "y = {LEVL}\n"             // 3
    "n = 1\n"                  // 4
    "z = {T<n>}\n"             // 5
    "message({level}, {levl})\n";  // 6

class ModelCheck : public RunFixture {
 protected:
  ModelCheck() { runLimit_ = 15s; }

  size_t setsSeen() const { return recordsOf(simRun(), kSetOpcode).size(); }

  // Ends the running zupsim cleanly (it takes its presence off the bus) and starts a fresh one.
  bool restartSim(const char* model) {
    if (sim_) {
      sim_->kill(SIGTERM);
      EXPECT_TRUE(sim_->waitFor(5s).has_value());
      sim_.reset();
    }
    return startSim(model);
  }
};

TEST_F(ModelCheck, CheckListsTypesAndUnknownNamesWithLinesAndRunsNothing) {
  ASSERT_TRUE(startSim(kReadyModel));
  ASSERT_TRUE(startMon());
  const RunResult run = runZup({.options = {"-Check"}, .script = "c.zup", .text = kScript});
  EXPECT_EQ(run.exitCode, 1);
  const std::string& c = scriptPath_;
  EXPECT_EQ(run.out,
            "{LEVEL} real\n{COUNT} integer\n{MODE} text\n" +
            c + ":3: unknown model variable {LEVL}\n" + c + ":6: unknown model variable {LEVL}\n" +
            c + ":5: {T<n>} is not checkable: its name is made at run time\n"
            "zup -check: 3 known, 1 unknown, 1 not checkable\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(setsSeen(), 0u);
  EXPECT_TRUE(monRun().empty());  // nothing reached the operator interface

  const RunResult clean = runZup({.options = {"-check", "-warn"}, .script = "d.zup", .text = "sync(0)\nx = {LEVEL} + {COUNT}\n"});
  EXPECT_EQ(clean.exitCode, 0);
  EXPECT_EQ(clean.out, "{LEVEL} real\n{COUNT} integer\nzup -check: 2 known, 0 unknown, 0 not checkable\n");
  EXPECT_EQ(clean.err, "");
}

TEST_F(ModelCheck, CheckWaitsForTheSimulatorAndGivesUpAfterItsLimit) {
  ASSERT_TRUE(startSim(kLoadingModel));
  const RunResult ready = runZup({.options = {"-check"}, .script = "c.zup", .text = "x = {LEVEL}\n"});
  EXPECT_EQ(ready.exitCode, 0);
  EXPECT_EQ(ready.out, "{LEVEL} real\nzup -check: 1 known, 0 unknown, 0 not checkable\n");

  ASSERT_TRUE(restartSim(kNeverReadyModel));
  const RunResult never = runZup({.options = {"-check"}, .script = "c.zup", .text = "x = {LEVEL}\n",
                                  .env = {{"ZUP_CHECK_WAIT", "1"}}});
  EXPECT_EQ(never.exitCode, 1);
  EXPECT_EQ(never.out, "");
  EXPECT_EQ(never.err, "zup: the simulator's status did not become non-zero within 1 s\n");
}

TEST_F(ModelCheck, StrictRefusesUnknownNamesBeforeAnythingRuns) {
  ASSERT_TRUE(startSim(kReadyModel));
  ASSERT_TRUE(startMon());
  const RunResult run = runZup({.options = {"-STRICT"}, .script = "s.zup", .text = kScript});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, run.echo);
  EXPECT_EQ(run.err,
            std::string("\nzup: The following model variables are not known,\n     or have invalid types:\n\n {LEVL}\n")
            + scriptPath_ + ":3: unknown model variable {LEVL}\n" + scriptPath_ + ":6: unknown model variable {LEVL}\n" +
            "zup: -strict: 1 unknown model variable(s), nothing run\n");
  EXPECT_EQ(setsSeen(), 0u);
  EXPECT_TRUE(monRun().empty());
}

// Without -strict the script runs at once and its early reads and writes are warned about; with
// it, the run waits for the simulator and then reads the real values.
TEST_F(ModelCheck, EarlyUseWarnsAndStrictWaitsForTheSimulator) {
  const std::string script = "x = {LEVEL}\n{MODE} = \"early\"\nx = {LEVEL}\nmessage(x)\n";
  ASSERT_TRUE(startSim(kLoadingModel));
  const RunResult early = runZup({.options = {"-nomm"}, .script = "e.zup", .text = script});
  EXPECT_EQ(early.exitCode, 0);
  EXPECT_EQ(early.out, early.echo + "0\n");
  EXPECT_EQ(early.err,
            "zup: line 1: {LEVEL} read before the simulator was ready; 0 used\n"
            "zup: line 2: {MODE} written before the simulator was ready; no value sent\n");

  ASSERT_TRUE(restartSim(kLoadingModel));
  const RunResult strict = runZup({.options = {"-nomm", "-strict"}, .script = "e.zup", .text = script});
  EXPECT_EQ(strict.exitCode, 0);
  EXPECT_EQ(strict.out, strict.echo + "2.5\n");
  EXPECT_EQ(strict.err, "");

  ASSERT_TRUE(restartSim(kNeverReadyModel));
  const RunResult never = runZup({.options = {"-nomm", "-strict"}, .script = "e.zup", .text = script,
                                  .env = {{"ZUP_CHECK_WAIT", "1"}}});
  EXPECT_EQ(never.exitCode, 1);
  EXPECT_EQ(never.out, never.echo);
  EXPECT_EQ(never.err, "zup: the simulator's status did not become non-zero within 1 s\nzup: -strict: nothing run\n");
}

// -strict refuses the traps -warn names before it connects: nothing is sent. With -warn too, each
// warning is printed once.
TEST_F(ModelCheck, StrictRefusesTrapsBeforeAnythingRuns) {
  ASSERT_TRUE(startSim(kReadyModel));
  const std::string script = "sync(0)\nwhen ({LEVEL} > 3)\n  {MODE} = \"x\"\nend\nwait(5)\ny = levle + 1\n";
  for (const std::vector<std::string>& options : {std::vector<std::string>{"-nomm", "-strict"},
                                                  std::vector<std::string>{"-nomm", "-warn", "-strict"}}) {
    const RunResult run = runZup({.options = options, .script = "t.zup", .text = script});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              scriptPath_ + ":2: warning: this when block is first checked after the wait at line 5 ends: event "
              "blocks are not checked while the sequential part of the script runs or waits\n" +
              scriptPath_ + ":6: warning: levle is read but never assigned anywhere in the script, so it always "
              "reads 0; is the name misspelt?\nzup: -strict: 2 trap warning(s), nothing run\n");
  }
  EXPECT_EQ(setsSeen(), 0u);
}

// -warn in a run: the warnings come first on standard error; the run itself is the same.
TEST_F(ModelCheck, WarnInARunAddsOnlyToStandardError) {
  ASSERT_TRUE(startSim(kReadyModel));
  const RunResult run = runZup({.options = {"-nomm", "-warn"}, .script = "w.zup", .text = "sync(0)\nx = 8 - 2 + 1\nmessage(x)\n"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, run.echo + "5\n");
  EXPECT_EQ(run.err, scriptPath_ + ":2: warning: 8 - 2 + 1 is read as 8 - (2 + 1) (each operator has a level of its own); "
                     "write the brackets you mean\n");
}

}  // namespace
}  // namespace zup::testing
