// exec/ramp.h: ramps of model variables in steps of model time, and the running ramps that keep a run alive.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <string_view>

#include "platform/protocol.h"

namespace zup {

// One running ramp. Step k is due at startTime + k * interval and writes
// startValue + k * increment, whatever the model time at which it actually runs; the first step
// that runs at or after endTime writes endValue exactly and ends the ramp.
struct RampRecord {
  std::string name;         // the model variable as written between the braces, prefix included
  double increment = 0.0;   // change per step: (endValue - startValue) / (duration / interval)
  double interval = 0.0;    // model seconds between steps; always above 0
  double startValue = 0.0;  // value at the start
  double endValue = 0.0;    // value written by the last step
  double startTime = 0.0;   // model time when the ramp started
  double endTime = 0.0;     // startTime + duration
  int32_t steps = 0;        // steps done so far
  int32_t line = 0;         // line of the ramp statement, for the progress messages
};

// The running ramps. A ramp's model-time timer points at its entry, which std::list keeps in
// place until the ramp's last step erases it.
struct RampState {
  std::list<RampRecord> ramps;
};

RampState& rampState();

// Forgets every ramp (tests; the ramps' timers are the simulator link's and are reset with it).
void resetRampState();

// Starts a ramp of `name` from `start` to `end` over `duration` model seconds in steps of
// `interval` (> 0), reported under `line`: progress 1, then the first step one interval later.
// Each step is a model write (the model link) of a real; its progress goes to the operator link.
void startRamp(std::string_view name, double start, double end, double duration, double interval,
               int32_t line);

// The model-time timer callback of a ramp: writes step `steps` + 1 and arms the next, or ends the
// ramp. `argument` is the ramp's RampRecord.
void rampStep(void* argument);

}  // namespace zup
