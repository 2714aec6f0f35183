// fuzz/time_constant_fuzz.cpp: the text of a [time constant] under both clock priorities; an accepted one is finite.
#include <cmath>
#include <string_view>

#include "fuzz/fuzz_target.h"
#include "lang/time_constant.h"

namespace {

constexpr std::time_t kNow = 1700000000;  // a fixed day, so that a finding replays the same way

}  // namespace

ZUP_FUZZ_TARGET(time_constant) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (zup::ClockPriority priority : {zup::ClockPriority::Seconds, zup::ClockPriority::Minutes}) {
    const std::optional<zup::TimeConstant> time = zup::parseTimeConstant(text, priority, kNow);
    if (time && !std::isfinite(time->seconds)) zup::fuzz::violated();
  }
  return 0;
}
