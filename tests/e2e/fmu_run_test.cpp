// tests/e2e/fmu_run_test.cpp: zup scripts drive the project's own FMUs served by zupsim, and zupsim refuses bad archives safely.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/run_fixture.h"

namespace zup::testing {
namespace {

using namespace std::chrono_literals;

std::string fmuPath(const std::string& name) { return std::string(ZUP_TEST_FMU_DIR) + "/" + name; }

// Waits for the model to run, then for zup to have typed its variables.
constexpr const char* kWaitForModel =
    "while (status == 0)\n"
    "  wait(0.1, 1)\n"
    "end\n"
    "wait(0)\n";

class FmuRun : public RunFixture {
 protected:
  FmuRun() { runLimit_ = 20s; }

  bool startFmu(const std::string& fmu, std::vector<std::string> args, const std::string& modelLines = "") {
    return startSim(modelLines + "fmu " + fmuPath(fmu) + "\n", args);
  }
  // Ends zupsim as a user would, so that it removes the folder it unpacked the FMU into.
  void stopSim() {
    sim_->kill(SIGTERM);
    EXPECT_EQ(sim_->waitFor(5s), 0);
    sim_.reset();
  }
};

// The same tank in both standards: reads with attributes, a start value, a set that takes effect
// at the next step, refused sets reported at the lines that wrote them, a list of the outputs.
TEST_F(FmuRun, ScriptsDriveTheTankInBothStandards) {
  const std::string script = std::string(kWaitForModel) +
                             "message({level@V_unit}, {valve@V_max}, {k}, {k@V_variability}, {mode})\n"
                             "start = {level}\n"
                             "{valve} = 1\n"
                             "{valve} = 1.5\n"
                             "{level} = 3\n"
                             "wait([1])\n"
                             "message({level} > start, {valve})\n"
                             "forlist ({outputs}, name)\n"
                             "  message(name)\n"
                             "end\n";
  for (const char* fmu : {"tank2.fmu", "tank3.fmu"}) {
    SCOPED_TRACE(fmu);
    ASSERT_TRUE(startFmu(fmu, {"-speed", "10", "-set", "k=0.02"}));
    const RunResult result = runZup({.text = script});
    EXPECT_EQ(result.exitCode, 0) << result.err << toolLogs();
    EXPECT_EQ(result.out, result.echo + "m 1 0.02 tunable draining\n1 1\nlevel\ntemp\noverflow\nmode\n");
    // {outputs} is a list, not a variable: the start check does not know it.
    EXPECT_EQ(result.err,
              "\nzup: The following model variables are not known,\n     or have invalid types:\n\n {outputs}\n"
              "zup: line 8: {valve} written, but the simulator refused the value: 1.5 is above the maximum 1\n"
              "zup: line 9: {level} written, but the simulator refused the value: the variable is an output\n");
    EXPECT_NE(readTextFile(dir_.path() + "/zupsim.err").find("zupsim: set of {valve} refused: 1.5 is above the maximum 1"),
              std::string::npos) << toolLogs();
    stopSim();
  }
}

// Every read of one statement, and every read between two steps, sees one model instant: the
// oscillator's der(x0) is x1, and an alias is its variable.
TEST_F(FmuRun, ReadsOfOneStatementSeeOneInstant) {
  ASSERT_TRUE(startFmu("oscillator3.fmu", {"-speed", "2"}));
  const std::string script = std::string(kWaitForModel) +
                             "apart = 0\n"
                             "for (60)\n"
                             "  if ({x1} != {der(x0)} or {x0} != {position} or {x[1]} != {x0})\n"
                             "    apart = apart + 1\n"
                             "  end\n"
                             "  wait(0.005, 1)\n"
                             "end\n"
                             "message(\"apart\", apart)\n";
  const RunResult result = runZup({.text = script});
  EXPECT_EQ(result.exitCode, 0) << result.err << toolLogs();
  EXPECT_EQ(result.out, result.echo + "apart 0\n");
}

// -hold keeps the model at its start with status 0 until the run logs on, however late it comes.
TEST_F(FmuRun, AHeldModelStartsWhenTheRunLogsOn) {
  const std::string script = std::string(kWaitForModel) + "message(time < 105)\n";
  ASSERT_TRUE(startFmu("tank3.fmu", {"-speed", "10", "-hold"}, "start 100\n"));
  std::this_thread::sleep_for(1s);  // 10 model seconds, were the model not held
  const RunResult result = runZup({.text = script});
  EXPECT_EQ(result.exitCode, 0) << result.err << toolLogs();
  EXPECT_EQ(result.out, result.echo + "1\n");
}

// An FMU that ends has status 2, one that fails a step status 3 with its own words on zupsim's
// standard error and in its journal; model time stands where it ended.
TEST_F(FmuRun, AnFmuThatEndsOrFailsSaysSo) {
  struct Case {
    const char* fmu;
    const char* outcome;  // what the script prints
    const char* said;     // on zupsim's standard error
  };
  const Case kCases[] = {
      {"events3.fmu", "status 2 at 3\n", "model '   ': the FMU ended the simulation at model time 3"},
      {"events2.fmu", "status 2 at 3\n", "model '   ': the FMU ended the simulation at model time 3"},
      {"refuse3.fmu", "status 3 at 1\n", "step refused: the model cannot go past t = 1"},
      {"refuse2.fmu", "status 3 at 1\n", "step refused: the model cannot go past t = 1"},
  };
  const std::string script = std::string(kWaitForModel) +
                             "while (status == 1)\n"
                             "  wait(0.05, 1)\n"
                             "end\n"
                             "message(\"status\", status, \"at\", time)\n";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.fmu);
    ASSERT_TRUE(startFmu(c.fmu, {"-speed", "10"}));
    const RunResult result = runZup({.text = script});
    EXPECT_EQ(result.exitCode, 0) << result.err << toolLogs();
    EXPECT_EQ(result.out, result.echo + c.outcome);
    EXPECT_NE(readTextFile(dir_.path() + "/zupsim.err").find(c.said), std::string::npos) << toolLogs();
    EXPECT_NE(readTextFile(simJournalPath()).find(c.said), std::string::npos);
    stopSim();
  }
}

// A model that cannot keep up with the clock says how far it lags.
TEST_F(FmuRun, AModelThatCannotKeepUpSaysHowFarItLags) {
  ASSERT_TRUE(startFmu("bench_tank3.fmu", {"-speed", "1000000"}));
  EXPECT_TRUE(waitForText(dir_.path() + "/zupsim.err", "zupsim: the model lags the wall clock by ", 5s)) << toolLogs();
}

// zupsim alone, before it joins any bus: every bad archive or setting ends it with exit code 1
// and one line that says what and where, and nothing lands outside its unpack folder.
TEST(FmuArchives, BadOnesAreRefusedWithTheirReason) {
  struct Case {
    std::vector<std::string> args;
    const char* said;
  };
  const Case kCases[] = {
      {{fmuPath("not_a_zip.fmu")}, "not_a_zip.fmu is not a zip archive"},
      {{fmuPath("dotdot.fmu")}, "the entry \"../escape.txt\" has \"..\" in its path; nothing was unpacked"},
      {{fmuPath("absolute.fmu")}, "the entry \"/tmp/zup-absolute.txt\" has an absolute path; nothing was unpacked"},
      {{fmuPath("no_binary.fmu")}, "no binary for this platform: the FMU has no binaries/x86_64-linux/"},
      {{fmuPath("bad_xml.fmu")}, "modelDescription.xml:7: "},
      {{fmuPath("no_xml.fmu")}, "the FMU has no modelDescription.xml"},
      {{fmuPath("me_only2.fmu")}, "model exchange is not supported yet"},
      {{fmuPath("collide2.fmu")}, "\"a@b\" (line 30)"},
      {{"-set", "nope=1", fmuPath("tank3.fmu")}, "set nope=1: the FMU has no variable 'nope'"},
      {{"-set", "valve=abc", fmuPath("tank3.fmu")}, "set valve=abc: 'abc' is not a value of the Float64 variable"},
      {{"-set", "valve=3", fmuPath("tank3.fmu")}, "set valve=3: 3 is above the maximum 1"},
      {{"-set", "k=1", "-step", "0.1"}, "-set k=1: no FMU is served"},
      {{"-speed", "max"}, "speed max steps the model-time grid: serve an FMU or give -step"},
  };
  TempDir dir;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.said);
    ChildOptions options;
    options.argv = {findProgram("zupsim"), "-host", "127.0.0.1:1"};
    options.argv.insert(options.argv.end(), c.args.begin(), c.args.end());
    options.stdoutPath = dir.path() + "/out";
    options.stderrPath = dir.path() + "/err";
    std::optional<ChildProcess> sim = ChildProcess::start(options);
    ASSERT_TRUE(sim);
    EXPECT_EQ(sim->waitFor(10s), 1);
    const std::string err = readTextFile(options.stderrPath);
    EXPECT_NE(err.find(c.said), std::string::npos) << err;
    EXPECT_EQ(err.find("no message bus reachable"), std::string::npos) << err;
  }
  EXPECT_FALSE(std::filesystem::exists("/tmp/zup-absolute.txt"));
  EXPECT_FALSE(std::filesystem::exists(std::string(ZUP_TEST_FMU_DIR) + "/../escape.txt"));
}

}  // namespace
}  // namespace zup::testing
