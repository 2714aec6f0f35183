// tests/fmu/room/project_fmus_test.cpp: the project's own FMUs (tests/fmu, build/fmus) opened, stepped and refused as zupsim will.
#include <gtest/gtest.h>

#include <cmath>

#include "fmu/room/fmu_fixture.h"

namespace zup::fmu::testing {
namespace {

// Opens the prebuilt FMUs in ZUP_TEST_FMU_DIR and checks what a user of them would meet: the exact
// refusal of a broken archive, values that belong to one instant, events, termination, failed
// steps and refused sets. fmu() turns a short name into a path, and opened() turns a failed open
// into a test failure and a null pointer, which the callers assert on before going further. Time
// is kept by the tests, which pass the start and length of every step to doStep.
std::string fmu(const std::string& name) { return (std::filesystem::path(ZUP_TEST_FMU_DIR) / (name + ".fmu")).string(); }


std::unique_ptr<Model> opened(const std::string& name, OpenOptions options = {}) {
  auto model = Model::open(fmu(name), std::move(options));
  if (auto* error = std::get_if<Error>(&model)) {
    ADD_FAILURE() << error->text;
    return nullptr;
  }
  return std::move(std::get<std::unique_ptr<Model>>(model));
}

// Covers the stages at which opening can fail: reading the archive, checking entry paths, finding
// the description and the binary, parsing, and checking the names.
TEST(ProjectFmus, RefusesTheBrokenOnesSaying) {
  struct Case {
    const char* name;
    std::string message;  // after the archive's path
  };
  // The message is compared whole, with the path in front, so each row carries its own separator:
  // a space where the sentence runs on, a colon elsewhere. The last row has two faults at once,
  // and both must be reported in one message.
  const std::vector<Case> cases = {
      {"not_a_zip", " is not a zip archive (an FMU is one)"},
      {"dotdot", ": the entry \"../escape.txt\" has \"..\" in its path; nothing was unpacked"},
      {"absolute", ": the entry \"/tmp/zup-absolute.txt\" has an absolute path; nothing was unpacked"},
      {"no_binary", ": no binary for this platform: the FMU has no binaries/x86_64-linux/tank3.so"},
      {"bad_xml", ": modelDescription.xml:7: Start-end tags mismatch"},
      {"no_xml", ": the FMU has no modelDescription.xml"},
      {"me_only2", ": modelDescription.xml:3: the FMU offers model exchange only: model exchange is not supported "
                   "yet (co-simulation is)"},
      {"collide2", ": names scripts cannot write (rename them): \"a@b\" (line 30): it contains \"@\", which starts an "
                   "attribute suffix; and names that scripts cannot tell apart, since they compare names without "
                   "regard to letter case (rename them): \"Level\" (line 24) and \"level\" (line 27)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The archives are not written here; Scratch is used only for its private TMPDIR, so that
    // anything left behind by unpacking can be counted.
    Scratch scratch;
    EXPECT_EQ(openError(fmu(c.name)), fmu(c.name) + c.message);
    EXPECT_EQ(scratch.leftInTmp(), 0u);
  }
  // An entry with an absolute path would have landed outside the scratch folder, where leftInTmp
  // cannot see it.
  EXPECT_FALSE(std::filesystem::exists("/tmp/zup-absolute.txt"));
}

// Only one of the two colliding names needs a new one. Once "Level" is served as "level1", the
// lookup of "LEVEL" can mean only the FMU's "level", and the values 1.5 and 2.5 show that the two
// were not swapped.
TEST(ProjectFmus, CollidingNamesServedThroughRenames) {
  OpenOptions options;
  options.renames = {{"Level", "level1"}, {"a@b", "a_b"}};
  std::unique_ptr<Model> model = opened("collide2", options);
  ASSERT_TRUE(model);
  ASSERT_FALSE(model->initialize(0.0));
  ASSERT_EQ(model->doStep(0.0, 0.5).kind, StepOutcome::Kind::Ok);
  EXPECT_EQ(real(*model, "level1"), 1.5);
  EXPECT_EQ(real(*model, "LEVEL"), 2.5);
  EXPECT_FALSE(model->set(at(*model, "a_b"), 1.0));
}

// One instant: the oscillator's derivative equals the other state in every read between steps.
TEST(ProjectFmus, OscillatorReadsAreOneInstant) {
  std::unique_ptr<Model> model = opened("oscillator3");
  ASSERT_TRUE(model);
  ASSERT_FALSE(model->initialize(0.0));
  // The step the FMU suggests is used if it gives one, otherwise 0.01.
  double h = model->info().stepSize.value_or(0.01);
  // With h = 0.01 the 150 steps end at t = 1.5, where big is 3221225472 + 1. The bound checked
  // after the loop is 2147483647 + 1073741823 = 3221225470, just below it.
  for (int n = 0; n < 150; ++n) {
    ASSERT_EQ(model->doStep(n * h, h).kind, StepOutcome::Kind::Ok);
    // Exact equality is intended: the names read the same quantity at the same instant, so even a
    // rounding difference would mean that the reads came from different moments.
    ASSERT_EQ(real(*model, "der(x0)"), real(*model, "x1")) << n;
    ASSERT_EQ(real(*model, "position"), real(*model, "x0")) << n;
    ASSERT_EQ(real(*model, "x[2]"), real(*model, "x1")) << n;
  }
  // big = round(t 2^31) + 1 has left the 32-bit integers by t = 1.5 and is served whole.
  EXPECT_GT(std::get<int64_t>(model->value(at(*model, "big"))), int64_t{INT32_MAX} + INT32_MAX / 2);
  EXPECT_EQ(std::get<int64_t>(model->value(at(*model, "gear"))), 2);
}

TEST(ProjectFmus, EventsAndTheEndComeAsTheFmuReportsThem) {
  for (const char* name : {"events2", "events3"}) {
    SCOPED_TRACE(name);
    std::unique_ptr<Model> model = opened(name);
    ASSERT_TRUE(model);
    ASSERT_FALSE(model->initialize(0.0));
    const double h = 0.01;
    std::vector<int> events;
    int n = 0;
    StepOutcome outcome;
    for (; n < 1000; ++n) {
      // Each start time is computed as n * h instead of being summed up, which keeps rounding
      // errors from piling up over 300 steps.
      outcome = model->doStep(n * h, h);
      if (outcome.kind != StepOutcome::Kind::Ok) break;
      // Step n covers n * h to (n + 1) * h, so n + 1 counts the steps done: an event at t = 1.5 is
      // recorded as 150.
      if (outcome.event) events.push_back(n + 1);
    }
    EXPECT_EQ(outcome.kind, StepOutcome::Kind::Terminated);
    // The break skips the increment, so n is still 299 for the step from 2.99 to 3.
    EXPECT_EQ(n + 1, 300);  // the step that reaches t = 3
    // FMI 2 has no way to report an event from a step; FMI 3's step that reaches t = 1.5 does.
    EXPECT_EQ(events, std::string_view(name) == "events3" ? std::vector<int>{150} : std::vector<int>{});
  }
}

TEST(ProjectFmus, RefusedStepCarriesTheFmusMessage) {
  for (const char* name : {"refuse2", "refuse3"}) {
    SCOPED_TRACE(name);
    std::vector<std::string> log;
    OpenOptions options;
    options.log = [&](std::string_view line) { log.emplace_back(line); };
    std::unique_ptr<Model> model = opened(name, options);
    ASSERT_TRUE(model);
    ASSERT_FALSE(model->initialize(0.0));
    StepOutcome outcome;
    int n = 0;
    // Here the increment also runs after the failing step, so n counts every call made: 100 steps
    // reach t = 1 and the 101st, which would pass it, is refused.
    for (; n < 200 && outcome.kind == StepOutcome::Kind::Ok; ++n) outcome = model->doStep(n * 0.01, 0.01);
    EXPECT_EQ(n, 101);
    EXPECT_EQ(outcome.kind, StepOutcome::Kind::Failed);
    EXPECT_EQ(outcome.message, "step refused: the model cannot go past t = 1");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "logStatusError: step refused: the model cannot go past t = 1");
  }
}

// Follows parameters across initialisation: "fixedGain" can be given a start value but is refused
// once the model runs, while "tunableGain" can still change.
TEST(ProjectFmus, ParametersOfEachVariability) {
  std::unique_ptr<Model> model = opened("params3");
  ASSERT_TRUE(model);
  // The range is checked before the rule about array sizes: 9 is over the maximum and gets the
  // range message, while 4 is within it and gets the other.
  EXPECT_EQ(model->setStart(at(*model, "n"), int64_t{9})->text, "9 is above the maximum 8");
  EXPECT_EQ(model->setStart(at(*model, "n"), int64_t{4})->text, "the parameter sets the size of an array");
  EXPECT_FALSE(model->setStart(at(*model, "fixedGain"), 4.0));
  ASSERT_FALSE(model->initialize(0.0));
  struct Case {
    const char* name;
    double value;
    std::string refusal;
  };
  // The order matters: 2.0 is accepted for "tunableGain" first, and the refused 200.0 after it
  // must leave that value in place for the step below.
  const std::vector<Case> cases = {
      {"tunableGain", 2.0, ""},
      {"tunableGain", 200.0, "200 is above the maximum 100"},
      {"fixedGain", 1.0, "the parameter is fixed"},
      {"derived", 1.0, "the parameter is calculated"},
      {"c", 1.0, "the variable is a constant"},
      {"n", 4.0, "the parameter is structural"},
      {"u", -11.0, "-11 is below the minimum -10"},
      {"v[3]", 1.0, "the variable is an output"},
  };
  for (const Case& c : cases) {
    std::optional<Error> error = model->set(at(*model, c.name), c.value);
    EXPECT_EQ(error ? error->text : "", c.refusal) << c.name;
  }
  ASSERT_EQ(model->doStep(0.0, 0.01).kind, StepOutcome::Kind::Ok);
  // The third element is three times the gain in force, so 6.0 shows that the accepted set reached
  // the FMU.
  EXPECT_EQ(real(*model, "v[3]"), 3 * 2.0);
  // Every attempt to make "n" 4 was refused, so there is no fourth element to find.
  EXPECT_FALSE(model->find("v[4]"));
}

}  // namespace
}  // namespace zup::fmu::testing
