// tests/exec/ramp_test.cpp: ramp steps on the model-time grid under a fake status source, and the ramp commands' argument rules.
#include "exec/ramp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "eval/eval_state.h"
#include "eval/model_link.h"
#include "eval/variable_access.h"
#include "eval/variable_table.h"
#include "exec/commands.h"
#include "exec/events.h"
#include "exec/interpreter.h"
#include "exec/run_state.h"
#include "lang/compiler.h"
#include "platform/event_loop.h"
#include "sim/link_state.h"
#include "sim/model_link.h"
#include "sim/model_time_timers.h"
#include "sim/run_warnings.h"
#include "tests/support/fake_links.h"
#include "tests/support/run_reset.h"

namespace zup {
namespace {

using ::testing::DoubleEq;
using ::testing::ElementsAre;
using ::testing::Pointwise;

class Ramp : public ::testing::Test {
 protected:
  void SetUp() override {
    resetAll();
    model_ = {};
    operator_ = testing::FakeOperatorLink();
    setModelLink(&model_);
    setOperatorLink(&operator_);
  }
  void TearDown() override { resetAll(); }

  static void resetAll() {
    testing::resetRunState();
  }

  // A status message carrying model time `time`.
  static void status(double time) {
    simLink().modelTime = time;
    runModelTimeTimers();
  }

  // The steps' values as the model link got them: every one a real, whatever the variable's type.
  std::vector<double> values() const {
    std::vector<double> out;
    for (const testing::FakeModelLink::Write& write : model_.writes) {
      EXPECT_EQ(write.knownType, ValueType::TypeReal);
      out.push_back(write.value.realValue);
    }
    return out;
  }
  // The line and state items of the progress messages (510), in order.
  std::vector<int32_t> progress(size_t item) const {
    std::vector<int32_t> out;
    for (const std::string& entry : operator_.journal) {
      std::istringstream in(entry);
      int32_t opcode = 0, line = 0, state = 0;
      in >> opcode >> line >> state;
      if (opcode == kOpRampProgress) out.push_back(item == 0 ? line : state);
    }
    return out;
  }
  std::vector<int32_t> lines() const { return progress(0); }
  std::vector<int32_t> states() const { return progress(1); }

  testing::FakeModelLink model_;
  testing::FakeOperatorLink operator_;
};

struct GridCase {
  const char* what;
  double startTime, start, end, duration, interval;
  std::vector<double> statuses;  // model times of the status messages after the start
  std::vector<double> values;    // every value written, in order
  std::vector<int32_t> states;   // every progress state, the start's 1 included
};

const std::vector<GridCase> kGridCases = {
    {"one step a model second, the last exactly at the end",
     0, 0, 10, 5, 1, {0.5, 1, 2, 3, 4, 5, 6, 7}, {2, 4, 6, 8, 10}, {1, 2, 2, 2, 2, 3}},
    {"a duration that is not a whole number of intervals: the step due at 5 ends it",
     0, 0, 10, 4.5, 1, {1, 2, 3, 4, 4.5, 4.9, 5, 6}, {10 / 4.5, 20 / 4.5, 30 / 4.5, 40 / 4.5, 10},
     {1, 2, 2, 2, 2, 3}},
    {"a duration of 0: one interval later the end value",
     0, 3, 7, 0, 2, {1, 1.99, 2, 3}, {7}, {1, 3}},
    {"late statuses: due times stay on the grid of the start",
     10, 1, 4, 3, 1, {10.7, 11.3, 12.9, 13.05}, {2, 3, 4}, {1, 2, 2, 3}},
    {"a jump from 1 to 4 runs the steps due at 2, 3 and 4 at once, each with its own value",
     0, 0, 10, 10, 1, {1, 4}, {1, 2, 3, 4}, {1, 2, 2, 2, 2}},
    {"a jump past the end: the step due at 2 writes the end value and ends the ramp",
     0, 0, 30, 3, 1, {1, 4, 5}, {10, 30}, {1, 2, 3}},
    {"a falling ramp with a fractional interval",
     0, 5, 4, 1, 0.25, {0.25, 0.5, 0.75, 1, 1.25}, {4.75, 4.5, 4.25, 4}, {1, 2, 2, 2, 3}},
};

TEST_F(Ramp, StepsOnTheModelTimeGrid) {
  for (const GridCase& c : kGridCases) {
    SCOPED_TRACE(c.what);
    SetUp();
    simLink().modelTime = c.startTime;
    startRamp("{ABC|V}", c.start, c.end, c.duration, c.interval, 7);
    EXPECT_EQ(activeRamps(), 1);
    for (double time : c.statuses) status(time);
    EXPECT_THAT(values(), Pointwise(DoubleEq(), c.values));
    EXPECT_EQ(states(), c.states);
    EXPECT_EQ(activeRamps(), c.states.back() == kRampDone ? 0 : 1);
    EXPECT_EQ(lines(), std::vector<int32_t>(c.states.size(), 7));
  }
}

// A step's notice tells the operator interface that the value is written, and the interface may
// read it back at once: the step has left the run, not been held for a later message, by then.
TEST_F(Ramp, AStepHasGoneOutWhenItsNoticeGoes) {
  struct Watching : testing::FakeOperatorLink {
    const testing::FakeModelLink* model = nullptr;
    std::vector<bool> outAtNotice;
    void rampProgress(int32_t line, int32_t state) override {
      if (state != kRampStarted) outAtNotice.push_back(model->flushedWrites == model->writes.size());
      FakeOperatorLink::rampProgress(line, state);
    }
  } watching;
  watching.model = &model_;
  setOperatorLink(&watching);
  startRamp("V", 0, 2, 2, 1, 1);
  status(1);
  status(2);
  EXPECT_EQ(model_.writes.size(), 2u);
  EXPECT_EQ(watching.outAtNotice, (std::vector<bool>{true, true}));
}

TEST_F(Ramp, RampsOnOneVariableRunSideBySide) {
  startRamp("V", 0, 2, 2, 1, 1);
  status(0.5);
  startRamp("V", 10, 0, 1, 0.5, 2);  // due at 1.0, then 1.5
  status(1);
  EXPECT_EQ(activeRamps(), 2);
  status(1.5);
  EXPECT_EQ(activeRamps(), 1);
  status(2);
  EXPECT_EQ(activeRamps(), 0);
  EXPECT_THAT(values(), ElementsAre(1, 5, 0, 2));
  EXPECT_EQ(lines(), (std::vector<int32_t>{1, 2, 1, 2, 2, 1}));
  EXPECT_EQ(states(), (std::vector<int32_t>{1, 1, 2, 2, 3, 3}));
}

// The commands as the dispatch runs them from a compiled script.
class RampCommand : public Ramp {
 protected:
  void run(const std::string& source) {
    program_ = compileProgram(source, CompileOptions{registerModelVariable});
    ASSERT_TRUE(program_) << source;
    program_->first();
    runSequence(*program_);
  }
  std::unique_ptr<ProgramList> program_;
};

TEST_F(RampCommand, StartsOnlyWithAModelVariableFourValuesAndAPositiveInterval) {
  struct Case {
    const char* source;
    bool starts;
  };
  const Case cases[] = {
      {"ramp({V}, 10, 5, 1)\n", true},
      {"x = 1\nramp({V}, 10, 5, 0.001)\n", true},
      {"ramp({V}, 10, 5, 0)\n", false},
      {"ramp({V}, 10, 5, -1)\n", false},
      {"ramp({V}, 10, 5)\n", false},
      {"ramp({V}, 10, 5, 1, 2)\n", false},
      {"ramp(v, 10, 5, 1)\n", false},
      {"ramp(\"V\", 10, 5, 1)\n", false},
      {"mramp(v, 10, 5, 1)\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    SetUp();
    run(c.source);
    EXPECT_EQ(activeRamps(), c.starts ? 1 : 0);
    EXPECT_EQ(states().size(), c.starts ? 1u : 0u);
    program_.reset();
  }
}

TEST_F(RampCommand, TakesTheLineOfTheStatementAndMrampStartsFromTheStoredValue) {
  // mramp starts from the value last stored in the variable's record, with no request (the
  // "no simulator" link would read 0 for a ramp).
  program_ = compileProgram("x = 1\n\nmramp({ABC|V}, 10, 2, 1)\n", CompileOptions{registerModelVariable});
  ASSERT_TRUE(program_);
  storeValue(*findVariable("ABC|V"), newReal(4));
  program_->first();
  runSequence(*program_);
  status(1);
  status(2);
  ASSERT_EQ(model_.writes.size(), 2u);
  for (const testing::FakeModelLink::Write& write : model_.writes) {
    EXPECT_EQ(write.name, "V");  // the prefix goes as the model id
    EXPECT_EQ(write.modelId, "ABC");
  }
  EXPECT_THAT(values(), ElementsAre(7, 10));
  EXPECT_THAT(lines(), ElementsAre(3, 3, 3));
}

// A step goes out as any model write does, so a refusal of its value names the ramp's line, not
// the line that runs when the step is written.
TEST_F(RampCommand, ARefusedStepNamesTheRampsLine) {
  installSimulatorLink();  // not connected: the sets go nowhere, but each is noted as it is sent
  run("x = 1\n\nmramp({ABC|V}, 10, 2, 1)\n");
  noteRunLine(9);
  status(1);
  ::testing::internal::CaptureStderr();
  warnRefusedSet("V", "ABC", "above the maximum", std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "zup: line 3: {ABC|V} written, but the simulator refused the value: above the maximum\n");
}

}  // namespace
}  // namespace zup
