// platform/bus_reconnect.h: when a lost broker link is tried again, and how long an outage lasts so far.
#pragma once

#include <chrono>
#include <optional>

namespace zup {

// The back-off of reconnection attempts: the first at once, then after 100 ms, doubling up to
// 2 s between attempts, so that a broker that comes back is found within about 2 s.
class ReconnectPolicy {
 public:
  using Clock = std::chrono::steady_clock;

  // The link has gone (only the first call of an outage counts).
  void lost(Clock::time_point now);
  // An attempt may be made now.
  bool due(Clock::time_point now) const { return now >= nextAttempt_; }
  // An attempt failed: the next one waits longer.
  void failed(Clock::time_point now);
  // The link is back: the next outage starts with a fresh back-off.
  void restored();

  bool down() const { return since_.has_value(); }
  std::optional<Clock::time_point> since() const { return since_; }

 private:
  std::optional<Clock::time_point> since_;
  Clock::time_point nextAttempt_{};
  std::chrono::milliseconds delay_{0};
};

}  // namespace zup
