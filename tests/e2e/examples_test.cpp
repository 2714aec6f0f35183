// tests/e2e/examples_test.cpp: the shipped example scripts run against their models as the docs show them.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/e2e/run_fixture.h"

namespace zup::testing {
namespace {

using namespace std::chrono_literals;

class Examples : public RunFixture {
 protected:
  // zupsim afresh on an example model, so that its model clock starts from the model's start.
  bool restartSim(const std::string& model, const std::vector<std::string>& extraArgs) {
    if (sim_ && sim_->running()) {
      sim_->kill(SIGTERM);
      sim_->waitFor(2s);
    }
    sim_.reset();
    if (model.ends_with(".fmu")) return startSim("fmu " + std::string(ZUP_TEST_FMU_DIR) + "/" + model + "\n", extraArgs);
    return startSim(readTextFile(sourceFile("examples/" + model)), extraArgs);
  }

  // Where the script's header says its model is: examples/, or build/fmus/ for the project's FMUs.
  static std::string modelPlace(const std::string& model) {
    return (model.ends_with(".fmu") ? "build/fmus/" : "examples/") + model;
  }

  static std::string example(const std::string& name) { return readTextFile(sourceFile("examples/" + name)); }
};

// The plant reads 0 everywhere while it loads (status 0) and until zup has typed its variables;
// the demo script waits for both, so its first message carries the plant's values however the
// start of zup falls against the status change (model time 1, an eighth of a wall second here).
TEST_F(Examples, PlantControlStartsFromThePlantsRealValuesWhateverTheStartDelay) {
  for (const int delayMs : {0, 30, 60, 90, 120, 150, 200}) {
    SCOPED_TRACE("zup started " + std::to_string(delayMs) + " ms after zupsim");
    ASSERT_TRUE(restartSim("plant.model", {"-speed", "8", "-push", "0.05"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    ASSERT_TRUE(startZup({.options = {"-nomm"}, .script = "plant_control.zup", .text = example("plant_control.zup")}));
    ASSERT_TRUE(waitForText(zupOutPath(), "degrees\n", 10s)) << readTextFile(zupOutPath()) << toolLogs();
    zup_.reset();  // the rest of the run is not this test's business

    const std::string out = readTextFile(zupOutPath());
    const size_t at = out.find("start: level ");
    ASSERT_NE(at, std::string::npos) << out;
    // "start: level L m, set-point S m, water at T degrees"
    std::istringstream words(out.substr(at));
    std::string start, levelWord, unit, setPointWord, setPoint, water, atWord, temperature;
    double level = -1;
    words >> start >> levelWord >> level >> unit >> setPointWord >> setPoint >> unit >> water >> atWord >> temperature;
    // The tank starts at 1 m and drains until the valve opens; how far by now depends on how fast
    // zup started on a loaded machine. An untyped read would give 0 here, and for the set-point and
    // the temperature too.
    EXPECT_GT(level, 0.0) << out;
    EXPECT_LE(level, 1.0) << out;
    EXPECT_EQ(setPoint, "2.5") << out;
    EXPECT_EQ(temperature, "20") << out;
  }
}

// One example script, the model it runs against, and how its run ends.
struct ExampleRun {
  std::string script;              // in examples/
  std::string model;               // in examples/, or an FMU the build makes
  std::vector<std::string> simArgs;  // a faster model clock than the model's own, to keep the suite short
  std::string lastLine;            // what the run prints last on standard output ("" when it prints nothing)
};

const std::vector<ExampleRun>& exampleRuns() {
  static const std::vector<ExampleRun> runs = {
      {"plant_control.zup", "plant.model", {"-speed", "40", "-push", "0.05"}, "report: level"},
      {"demo.zup", "plant.model", {"-speed", "40", "-push", "0.05"}, ""},
      {"tank_fill.zup", "plant.model", {"-speed", "40", "-push", "0.05"}, "Hold period over at"},
      {"startup_sequence.zup", "pump.model", {"-speed", "100", "-push", "0.05"}, "Five-minute check: pressure  6.5"},
      {"setpoints.zuf", "setpoints.model", {"-speed", "1000", "-push", "0.05"}, ""},
      {"tank_fmu.zup", "tank3.fmu", {"-speed", "40"}, "Hold period over at"},
  };
  return runs;
}

// Every script in examples/ runs to its own end, exit code 0, against the model its header names;
// a script the table does not know fails the test, so a new example comes with its model.
TEST_F(Examples, EveryExampleRunsToItsEndAgainstItsModel) {
  ASSERT_TRUE(startMon());
  for (const auto& entry : std::filesystem::directory_iterator(sourceFile("examples"))) {
    const std::string name = entry.path().filename().string();
    if (name == "setpoints.zup") continue;  // written from setpoints.zuf; compared below
    if (entry.path().extension() != ".zup" && entry.path().extension() != ".zuf") continue;
    bool known = false;
    for (const ExampleRun& run : exampleRuns()) known = known || run.script == name;
    EXPECT_TRUE(known) << name << " has no model in this test";
  }
  for (const ExampleRun& run : exampleRuns()) {
    SCOPED_TRACE(run.script + " against " + run.model);
    const std::string text = example(run.script);
    if (run.script.ends_with(".zup")) {  // a command file has no comments
      EXPECT_NE(text.find(modelPlace(run.model)), std::string::npos) << "the script's header does not name its model";
    }
    ASSERT_TRUE(restartSim(run.model, run.simArgs));
    const RunResult result = runZup({.script = run.script, .text = text}, 30s);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err << toolLogs();
    if (!run.lastLine.empty()) {
      const size_t last = result.out.rfind('\n', result.out.size() - 2);
      EXPECT_EQ(result.out.compare(last + 1, run.lastLine.size(), run.lastLine), 0) << result.out;
    }
    EXPECT_EQ(result.err, "");
  }
  EXPECT_EQ(readTextFile(dir_.path() + "/setpoints.zup"), example("setpoints.zup"));
}

}  // namespace
}  // namespace zup::testing
