// exec/wait.cpp: wait on model time or wall-clock time, and sync with the simulator's status.
#include <vector>

#include "eval/value.h"
#include "exec/command_handlers.h"
#include "exec/interpreter.h"
#include "platform/event_loop.h"
#include "sim/model_time_timers.h"
#include "sim/status.h"

namespace zup {

namespace {

// 1 while a wait command waits; cleared by its timer's callback. Waits never nest: only one
// statement sequence runs at a time, and it waits in one place.
bool waitPending = false;

void clearWaitPending() { waitPending = false; }

constexpr double kMillisecondsPerSecond = 1000.0;

// wait (seconds, 1) with a non-zero second value is on the wall clock; every other form is on
// model time.
bool isWallClockWait(const std::vector<Value>& values) { return values.size() == 2 && values[1].intValue != 0; }

}  // namespace

// wait (): nothing. wait (seconds [, wall]): holds the running sequence until the time has passed;
// a model-time wait ends at the first status message at or after its due time.
void commandWait(std::vector<Value>& values, CommandArguments& /*arguments*/) {
  if (values.empty()) return;
  if (isWallClockWait(values)) {
    vyxAddTimeout(truncateToInteger(values[0].realValue * kMillisecondsPerSecond), clearWaitPending);
  } else {
    addModelTimeTimer(kTimerAfterInterval, values[0].realValue, [](void*) { clearWaitPending(); });
  }
  waitUntilCleared(waitPending);
}

// sync (...): one waiting status request; its answer moves model time on and fires the timers
// that have come due. The arguments are ignored.
void commandSync(std::vector<Value>& /*values*/, CommandArguments& /*arguments*/) { requestStatus(true); }

}  // namespace zup
