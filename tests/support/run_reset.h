// tests/support/run_reset.h: puts every piece of a run's process-wide state back as a new process has it.
#pragma once

#include "eval/eval_state.h"
#include "eval/model_link.h"
#include "exec/commands.h"
#include "exec/events.h"
#include "exec/operator_link.h"
#include "exec/ramp.h"
#include "exec/run_state.h"
#include "platform/console.h"
#include "platform/event_loop.h"
#include "sim/link_state.h"
#include "sim/run_warnings.h"

namespace zup::testing {

// The links back to their defaults, then the evaluator, interpreter, events, ramps, commands,
// simulator link, run warnings, console and event loop, so that no test sees another's run.
inline void resetRunState() {
  setModelLink(nullptr);
  setOperatorLink(nullptr);
  resetEvalState();
  resetExecState();
  resetEventState();
  resetRampState();
  resetCommandState();
  resetSimLink();
  resetRunWarnings();
  resetConsole();
  vyxReset();
}

}  // namespace zup::testing
