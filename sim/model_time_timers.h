// sim/model_time_timers.h: callbacks that fire when the simulator's model time reaches a point.
#pragma once

#include <cstdint>
#include <functional>

namespace zup {

// What a model-time timer calls, with the timer's `argument`. A plain `void f(void*)` fits, and
// so does a lambda that ignores its argument.
using ModelTimeCallback = std::function<void(void* argument)>;

inline constexpr int32_t kTimerAtTime = 0;         // fire once modelTime >= time
inline constexpr int32_t kTimerAfterInterval = 1;  // fire once modelTime - start >= time

using ModelTimeTimerId = uint64_t;  // never 0 for a timer that was added; ids are never reused

// One pending model-time callback.
struct ModelTimeTimer {
  int32_t kind = kTimerAtTime;   // kTimerAtTime or kTimerAfterInterval; any other kind never fires
  double time = 0.0;             // kind 0: the model time to wait for; kind 1: the interval
  ModelTimeCallback callback;    // what to call when the timer fires
  void* argument = nullptr;      // passed to `callback`; not owned
  double start = 0.0;            // modelTime when the entry was added (set by addModelTimeTimer)
  ModelTimeTimerId id = 0;       // set by addModelTimeTimer
};

// Appends `entry` to the timer list, its `start` taken from the current model time. Gives its id.
ModelTimeTimerId addModelTimeTimer(ModelTimeTimer entry);
ModelTimeTimerId addModelTimeTimer(int32_t kind, double time, ModelTimeCallback callback,
                                   void* argument = nullptr);

// Takes a timer out without calling it; gives true when it was still pending.
bool cancelModelTimeTimer(ModelTimeTimerId id);

// Fires every due timer, called after each accepted status message. The walk starts at the head;
// a due entry is taken out of the list before its callback runs, and after each callback the walk
// starts again from the head, so of several due entries the one added first fires first and
// entries that a callback adds are considered in the same run.
void runModelTimeTimers();

// Timers still pending.
size_t modelTimeTimerCount();

// Drops every pending timer without calling it (tests).
void resetModelTimeTimers();

}  // namespace zup
