// tests/fmu/room/model_test.cpp: the room tanks initialised, stepped, read at one instant and set, through both bindings.
#include <gtest/gtest.h>

#include <limits>

#include "fmu/room/fmu_fixture.h"
#include "tools/zupsim/fmu/set_policy.h"

namespace zup::fmu::testing {
namespace {


// Runs the room tanks through the life of a model: open, start values, initialize, then steps with
// reads and sets between them. Variables are addressed by the index that at() looks up from a
// name. Setting and initialising return an optional Error, so ASSERT_FALSE means the call was
// accepted, and errorText turns a refusal into text to compare, with "" for acceptance. The tables
// of accepted and refused values share expectSets, which opens a new model for each table and
// picks the set call by phase.
std::string errorText(const std::optional<Error>& error) { return error ? error->text : ""; }

// The FMU's own call counter serves as the probe: reads between two steps must leave it alone, and
// a step may raise it by one only. Counts are compared with a baseline taken after initialisation,
// so it does not matter how many fetches starting up needed.
TEST(FmuModel, Fmi2ReadsOneInstantUntilTheNextStep) {
  Scratch scratch;
  std::unique_ptr<Model> model = scratch.openRoom(2);
  ASSERT_TRUE(model);
  ASSERT_FALSE(model->setStart(at(*model, "valve"), 0.5));
  ASSERT_FALSE(model->setStart(at(*model, "label"), std::string("pipe")));
  ASSERT_FALSE(model->initialize(0.0));
  // fetches counts the FMU's fmi2GetReal calls: every read of one instant comes from one fetch.
  int64_t fetches = integer(*model, "fetches");
  EXPECT_EQ(real(*model, "level"), 0.0);
  EXPECT_EQ(real(*model, "valve"), 0.5);
  EXPECT_EQ(std::get<std::string>(model->value(at(*model, "label"))), "pipe");
  EXPECT_EQ(integer(*model, "fetches"), fetches);

  ASSERT_EQ(model->doStep(0.0, 0.1).kind, StepOutcome::Kind::Ok);
  // The counter is an integer variable that fmi2GetReal raises, so seeing the new count here also
  // shows that the reals were fetched before the integers.
  EXPECT_EQ(integer(*model, "fetches"), fetches + 1);
  // Gain 1 times valve 0.5 over area 2 gives a rate of 0.25, and 0.1 of time at that rate gives
  // 0.025.
  EXPECT_DOUBLE_EQ(real(*model, "level"), 0.5 * 1 / 2 * 0.1);
  EXPECT_EQ(real(*model, "tank.level"), real(*model, "level"));
  EXPECT_EQ(real(*model, "der(level)"), 0.25);
  EXPECT_EQ(integer(*model, "count"), 1);
  EXPECT_EQ(integer(*model, "fetches"), fetches + 1);

  // A set takes effect at the next step, and reads of this instant show the value set.
  ASSERT_FALSE(model->set(at(*model, "valve"), 1.0));
  // With enabled at 0 the tank would stop filling, but no step runs before it is set back to true
  // below, so this value never reaches the level.
  ASSERT_FALSE(model->set(at(*model, "enabled"), int64_t{0}));
  EXPECT_EQ(real(*model, "valve"), 1.0);
  EXPECT_EQ(integer(*model, "enabled"), 0);
  // The level is still that of the last step: setting the valve changes what is read for the
  // valve, not the results computed from it.
  EXPECT_DOUBLE_EQ(real(*model, "level"), 0.025);
  ASSERT_FALSE(model->set(at(*model, "enabled"), 7.0));  // any non-zero is true
  EXPECT_EQ(integer(*model, "enabled"), 1);
  ASSERT_EQ(model->doStep(0.1, 0.1).kind, StepOutcome::Kind::Ok);
  // The valve now stands at 1.0, so the rate is 1 * 1 / 2 = 0.5 and the step adds 0.05 to the
  // earlier 0.025.
  EXPECT_DOUBLE_EQ(real(*model, "level"), 0.025 + 0.05);
  EXPECT_EQ(integer(*model, "fetches"), fetches + 2);
}

// Starts at time 1.0 rather than 0 so that a start time that is lost on the way shows up in
// "time".
TEST(FmuModel, Fmi3ServesArraysAliasesAndEveryType) {
  Scratch scratch;
  std::vector<std::string> log;
  OpenOptions options;
  options.log = [&](std::string_view line) { log.emplace_back(line); };
  std::unique_ptr<Model> model = scratch.openRoom(3, options);
  ASSERT_TRUE(model);
  // Variables of unsupported types do not stop the FMU from opening; they are named together in
  // one log line.
  EXPECT_EQ(log, (std::vector<std::string>{"zupsim: modelDescription.xml: not served (Binary and Clock variables are "
                                           "not supported yet): Binary blob (line 45), Clock tick (line 46)"}));
  // Emptied so that the comparison at the end of the test sees only what was logged after opening.
  log.clear();
  ASSERT_FALSE(model->setStart(at(*model, "A[1,2]"), int64_t{20}));
  ASSERT_FALSE(model->setStart(at(*model, "valve"), 1.0));
  ASSERT_FALSE(model->initialize(1.0));
  EXPECT_EQ(real(*model, "time"), 1.0);
  EXPECT_EQ(integer(*model, "A[1,1]"), 1);
  EXPECT_EQ(integer(*model, "A[1,2]"), 20);
  EXPECT_EQ(integer(*model, "A[2,3]"), 6);

  ASSERT_EQ(model->doStep(1.0, 0.5).kind, StepOutcome::Kind::Ok);
  // A step of 0.5 is expected to raise the level by 0.25. The alias and x[1] must agree with it,
  // and x[3] is three times as much.
  EXPECT_EQ(real(*model, "level"), 0.25);
  EXPECT_EQ(real(*model, "tank.level"), 0.25);
  EXPECT_EQ(real(*model, "x[1]"), 0.25);
  EXPECT_EQ(real(*model, "x[3]"), 0.75);
  EXPECT_EQ(real(*model, "f"), 0.25);
  EXPECT_EQ(real(*model, "time"), 1.5);

  // One element of an array is set by writing the whole array: the others keep their values.
  ASSERT_FALSE(model->set(at(*model, "A[2,3]"), int64_t{60}));
  ASSERT_FALSE(model->set(at(*model, "small"), int64_t{-7}));
  ASSERT_FALSE(model->set(at(*model, "on"), int64_t{1}));
  ASSERT_FALSE(model->set(at(*model, "mode"), int64_t{2}));
  ASSERT_EQ(model->doStep(1.5, 0.5).kind, StepOutcome::Kind::Ok);
  EXPECT_EQ(integer(*model, "A[2,3]"), 60);
  EXPECT_EQ(integer(*model, "A[1,2]"), 20);
  EXPECT_EQ(integer(*model, "A[2,2]"), 5);
  EXPECT_EQ(integer(*model, "small"), -7);
  EXPECT_EQ(integer(*model, "on"), 1);
  EXPECT_EQ(integer(*model, "mode"), 2);
  EXPECT_EQ(std::get<std::string>(model->value(at(*model, "label"))), "tank");

  // A UInt64 past int64 is saturated and said so, once.
  EXPECT_EQ(integer(*model, "big"), std::numeric_limits<int64_t>::max());
  // The value is saturated again after this step, yet the log must still hold a single line about
  // it.
  ASSERT_EQ(model->doStep(2.0, 0.5).kind, StepOutcome::Kind::Ok);
  EXPECT_EQ(integer(*model, "big"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(log, (std::vector<std::string>{"zupsim: big is 18446744073709551615, above the largest 64-bit integer; it "
                                           "is served as 9223372036854775807"}));
}

// One row of the outcome table: which tank, which parameter triggers the outcome, and what the
// second step must report.
struct OutcomeCase {
  int major;
  const char* parameter;  // set to 1.0 before initialisation; the steps are 0.5 long from 0
  StepOutcome::Kind second;  // what the second step comes to
  bool event;
  std::string message;
};

// The trigger is at 1.0 and steps are 0.5 long, so the first step ends at 0.5 and must be
// ordinary, while the second ends exactly at 1.0 and must show the outcome.
TEST(FmuModel, StepOutcomesCarryEventsTerminationAndTheFmusOwnWords) {
  const std::vector<OutcomeCase> cases = {
      {3, "eventAt", StepOutcome::Kind::Ok, true, ""},
      {3, "stopAt", StepOutcome::Kind::Terminated, false, ""},
      {3, "failAt", StepOutcome::Kind::Failed, false, "the valve is stuck (at t=0.5)"},
      {2, "stopAt", StepOutcome::Kind::Terminated, false, ""},
      {2, "failAt", StepOutcome::Kind::Failed, false, "the valve is stuck (at t=0.5)"},
  };
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + " " + c.parameter);
    Scratch scratch;
    std::vector<std::string> log;
    OpenOptions options;
    options.log = [&](std::string_view line) { log.emplace_back(line); };
    std::unique_ptr<Model> model = scratch.openRoom(c.major, options);
    ASSERT_TRUE(model);
    // Set as a start value because the parameter has to be in place before the first step.
    ASSERT_FALSE(model->setStart(at(*model, c.parameter), 1.0));
    ASSERT_FALSE(model->initialize(0.0));
    StepOutcome first = model->doStep(0.0, 0.5);
    EXPECT_EQ(first.kind, StepOutcome::Kind::Ok);
    EXPECT_FALSE(first.event);
    StepOutcome second = model->doStep(0.5, 0.5);
    EXPECT_EQ(second.kind, c.second);
    EXPECT_EQ(second.event, c.event);
    // The failure text says t=0.5 although the step was heading for 1.0: room2.c logs before it
    // advances its time, so the message carries the end of the last completed step.
    EXPECT_EQ(second.message, c.message);
    if (c.second == StepOutcome::Kind::Failed) {
      ASSERT_FALSE(log.empty());
      // The logged line is the category, a colon and the message, so the same words reach both the
      // log and the outcome.
      EXPECT_EQ(log.back(), "logStatusError: " + c.message);
    }
    // Termination and failure both end the run: a further step or set is refused with the same
    // text, whatever ended it.
    if (c.second != StepOutcome::Kind::Ok) {
      StepOutcome after = model->doStep(1.0, 0.5);
      EXPECT_EQ(after.kind, StepOutcome::Kind::Failed);
      EXPECT_EQ(after.message, "the model is not running");
      EXPECT_EQ(errorText(model->set(at(*model, "valve"), 0.5)), "the model is not running");
    }
  }
}

struct SetCase {
  const char* name;
  Value value;
  std::string refusal;  // "" when accepted
};

// Tries the cases in order on one model, so accepted values stay set for the cases after them. For
// the run-time phase the model is initialised first; for the start phase it never is, since
// setStart is refused afterwards.
void expectSets(int major, SetPhase phase, const std::vector<SetCase>& cases) {
  Scratch scratch;
  std::unique_ptr<Model> model = scratch.openRoom(major);
  ASSERT_TRUE(model);
  if (phase == SetPhase::RunTime) {
    ASSERT_FALSE(model->initialize(0.0));
  }
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.name);
    size_t index = at(*model, c.name);
    std::optional<Error> error = phase == SetPhase::RunTime ? model->set(index, c.value) : model->setStart(index, c.value);
    EXPECT_EQ(errorText(error), c.refusal);
  }
}

TEST(FmuModel, RunTimeSetsTakeInputsAndTunableParametersInRange) {
  // Values are converted where nothing is lost: integer 1 suits a real and 2.0 suits an integer,
  // but 2.5 does not. A boolean takes any number, so 0.25 counts as true.
  expectSets(2, SetPhase::RunTime, {
      {"valve", 0.5, ""},
      {"valve", int64_t{1}, ""},
      {"valve", 4.2, "4.2 is above the maximum 1"},
      {"valve", -1.0, "-1 is below the minimum 0"},
      {"valve", std::string("open"), "a text cannot be set to a real variable"},
      {"gain", 3.0, ""},
      {"area", 3.0, "the parameter is fixed"},
      {"label", std::string("pipe"), "the parameter is fixed"},
      {"level", 1.0, "the variable is an output"},
      {"der(level)", 1.0, "the variable is a local variable"},
      {"time", 1.0, "the variable is the independent variable"},
      {"g", 1.0, "the variable is a constant"},
      {"volume", 1.0, "the parameter is calculated"},
      {"mode", 2.0, ""},
      {"mode", 2.5, "2.5 is not a whole number"},
      {"mode", int64_t{4}, "4 is above the maximum 3"},
      {"mode", std::string("on"), "a text cannot be set to an integer variable"},
      {"enabled", 0.25, ""},
  });
  // The 8-bit "small" accepts its lowest value, -128, and refuses 200. 1e30 fails earlier, at the
  // conversion to a 64-bit integer, and so gets a different message.
  expectSets(3, SetPhase::RunTime, {
      {"small", int64_t{-128}, ""},
      {"small", int64_t{200}, "200 is above the maximum 127"},
      {"small", 1e30, "1e+30 is outside the 64-bit integers"},
      {"A[1,2]", int64_t{5}, ""},
      {"n", int64_t{4}, "the parameter is structural"},
      {"big", int64_t{1}, "the variable is an output"},
      {"mode", int64_t{0}, "0 is below the minimum 1"},
  });
}

// The same variables as in the run-time table can get another answer here: the fixed "area" and
// "label" and the output "level" are now accepted, while a variable without a start value is
// refused. Ranges still apply, as 0.1 for "area" shows.
TEST(FmuModel, StartValuesTakeParametersInputsAndVariablesWithAStart) {
  expectSets(2, SetPhase::Start, {
      {"area", 4.0, ""},
      {"area", 0.1, "0.1 is below the minimum 0.5"},
      {"label", std::string("pipe"), ""},
      {"label", 5.0, "a number cannot be set to a text variable"},
      {"valve", 1.0, ""},
      {"level", 1.0, ""},  // an output with a start value
      {"count", int64_t{1}, "the variable has no start value"},
      {"volume", 1.0, "the parameter is calculated"},
      {"time", 1.0, "the variable is the independent variable"},
      {"g", 1.0, "the variable is a constant"},
  });
  // "n" is refused in both phases, but for different reasons: structural at run time, the size of
  // an array here.
  expectSets(3, SetPhase::Start, {
      {"n", int64_t{3}, "the parameter sets the size of an array"},
      {"x[1]", 1.0, "the variable has no start value"},
  });
}

// Each call is valid on one side of initialize() only: set after it, setStart before it, and
// initialize itself once.
TEST(FmuModel, RefusesSetsOutsideTheirPhase) {
  Scratch scratch;
  std::unique_ptr<Model> model = scratch.openRoom(2);
  ASSERT_TRUE(model);
  EXPECT_EQ(errorText(model->set(at(*model, "valve"), 1.0)), "the model is not initialised yet");
  ASSERT_FALSE(model->initialize(0.0));
  EXPECT_EQ(errorText(model->setStart(at(*model, "valve"), 1.0)), "the model is initialised already");
  EXPECT_EQ(errorText(model->initialize(0.0)), "the model is initialised already");
}

}  // namespace
}  // namespace zup::fmu::testing
