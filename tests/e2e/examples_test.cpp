// tests/e2e/examples_test.cpp: the shipped example scripts run against their models as the docs show them.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <string>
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
    return startSim(readTextFile(sourceFile(model)), extraArgs);
  }

  static std::string example(const std::string& name) { return readTextFile(sourceFile("examples/" + name)); }
};

// The plant reads 0 everywhere while it loads (status 0) and until zup has typed its variables;
// the demo script waits for both, so its first message carries the plant's values however the
// start of zup falls against the status change (model time 1, an eighth of a wall second here).
TEST_F(Examples, PlantControlStartsFromThePlantsRealValuesWhateverTheStartDelay) {
  const std::regex start(R"(start: level (\S+) m, set-point (\S+) m, water at (\S+) degrees\n)");
  for (const int delayMs : {0, 30, 60, 90, 120, 150, 200}) {
    SCOPED_TRACE("zup started " + std::to_string(delayMs) + " ms after zupsim");
    ASSERT_TRUE(restartSim("examples/plant.model", {"-speed", "8", "-push", "0.05"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    ASSERT_TRUE(startZup({.options = {"-nomm"}, .script = "plant_control.zup", .text = example("plant_control.zup")}));
    ASSERT_TRUE(waitForText(zupOutPath(), "degrees\n", 10s)) << readTextFile(zupOutPath()) << toolLogs();
    zup_.reset();  // the rest of the run is not this test's business

    const std::string out = readTextFile(zupOutPath());
    std::smatch values;
    ASSERT_TRUE(std::regex_search(out, values, start)) << out;
    const double level = std::stod(values[1]);
    EXPECT_GT(level, 0.5) << out;  // the tank starts at 1 m and drains slowly until the valve opens
    EXPECT_LE(level, 1.0) << out;
    EXPECT_EQ(values[2], "2.5") << out;
    EXPECT_EQ(values[3], "20") << out;
  }
}

}  // namespace
}  // namespace zup::testing
