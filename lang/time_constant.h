// lang/time_constant.h: reading the text of a [time constant] into seconds, and the clock priority.
#pragma once

#include <ctime>
#include <optional>
#include <string_view>

namespace zup {

// How a time with fewer than three fields is read, and which separators apply.
enum class ClockPriority {
  Seconds,  // [90] is 90 seconds, [1:30] is minutes and seconds; separators ':' and '.'
  Minutes,  // [90] is 90 minutes, [1:30] is hours and minutes; without ':' they are '.' and ','
};

// An accepted time constant. `seconds` is a duration for a plain time, and calendar time
// (seconds since the epoch, from the local date) for a dated one.
struct TimeConstant {
  bool dated = false;
  double seconds = 0.0;
};

// Reads the text between the brackets. Dated times and weekday names are resolved against the
// local date at `now`. Gives nothing when the text is not a valid time constant.
std::optional<TimeConstant> parseTimeConstant(std::string_view text, ClockPriority priority,
                                              std::time_t now);

// The priority named by a CLOCK_PRIORITY value: minutes when it begins with "min" in any case,
// seconds otherwise (also for nullptr, an absent variable).
ClockPriority clockPriorityFromValue(const char* value);

// The run's clock priority: read from CLOCK_PRIORITY at the first call, then kept.
ClockPriority clockPriority();

// Forgets the kept priority, so the next clockPriority() reads the environment again (tests).
void resetClockPriority();

}  // namespace zup
