// exec/ramp.cpp: ramp and mramp: steps on the model-time grid, their sets and progress messages.
#include "exec/ramp.h"

#include <vector>

#include "eval/model_link.h"
#include "eval/model_name.h"
#include "eval/value.h"
#include "exec/command_handlers.h"
#include "exec/commands.h"
#include "exec/operator_link.h"
#include "sim/model_time_timers.h"
#include "sim/run_warnings.h"
#include "sim/status.h"

namespace zup {

namespace {

constexpr size_t kRampValueCount = 4;  // variable, end value, duration, interval

// The set of one step, through the model link like every write: the name without its prefix and
// the value as a real, whatever the variable's type; the name goes as written, without
// substitutions. The write counts as the ramp's line, so that a refusal of the value names it.
void writeStep(const RampRecord& ramp, double value) {
  RunWarningState& warnings = runWarnings();
  const int32_t running = warnings.line;
  warnings.line = ramp.line;
  modelLink().writeModelVariable(stripModelId(ramp.name), modelIdOf(ramp.name), ValueType::TypeReal, newReal(value));
  warnings.line = running;
}

void endRamp(const RampRecord* ramp) {
  std::list<RampRecord>& ramps = rampState().ramps;
  for (auto it = ramps.begin(); it != ramps.end(); ++it) {
    if (&*it == ramp) {
      ramps.erase(it);
      return;
    }
  }
}

}  // namespace

RampState& rampState() {
  static RampState state;
  return state;
}

void resetRampState() { rampState().ramps.clear(); }

int32_t activeRamps() { return static_cast<int32_t>(rampState().ramps.size()); }

void startRamp(std::string_view name, double start, double end, double duration, double interval,
               int32_t line) {
  RampState& state = rampState();
  operatorLink().rampProgress(line, kRampStarted);
  RampRecord& ramp = state.ramps.emplace_back();
  ramp.name = std::string(name);
  ramp.startTime = modelTime();
  ramp.endTime = ramp.startTime + duration;
  ramp.startValue = start;
  ramp.endValue = end;
  ramp.increment = (end - start) / (duration / interval);
  ramp.interval = interval;
  ramp.steps = 0;
  ramp.line = line;
  addModelTimeTimer(kTimerAfterInterval, interval, rampStep, &ramp);
}

void rampStep(void* argument) {
  RampRecord& ramp = *static_cast<RampRecord*>(argument);
  const double now = modelTime();
  const bool last = now >= ramp.endTime;
  ++ramp.steps;
  const double value = last ? ramp.endValue : ramp.steps * ramp.increment + ramp.startValue;
  writeStep(ramp, value);
  modelLink().flushWrites();  // the operator interface may read the step's value back on its notice
  operatorLink().rampProgress(ramp.line, last ? kRampDone : kRampStepWritten);
  if (last) {
    endRamp(&ramp);
    return;
  }
  // Due times stay on the grid: a step that is already due fires in this same timer run.
  const double due = (ramp.steps + 1) * ramp.interval + ramp.startTime;
  addModelTimeTimer(kTimerAfterInterval, due - now, rampStep, &ramp);
}

// ramp (variable, end, duration, interval) and mramp: the first value is the variable's start
// value, read by the dispatch (from the simulator for ramp, the stored value for mramp).
void commandRamp(std::vector<Value>& values, CommandArguments& arguments) {
  if (values.size() != kRampValueCount) return;
  const ExpressionTree* tree = arguments.at(0);
  const ExpressionNode* variable = tree ? tree->root : nullptr;
  if (!variable || variable->token.kind != TokenKind::ModelVariable) return;
  const double interval = values[3].realValue;
  if (!(interval > 0.0)) return;
  const Token* command = currentCommand();
  startRamp(variable->token.text, values[0].realValue, values[1].realValue, values[2].realValue, interval,
            command ? command->line : 0);
}

}  // namespace zup
