// platform/bus_reconnect.cpp: the back-off of reconnection attempts to a lost broker.
#include "platform/bus_reconnect.h"

#include <algorithm>

namespace zup {
namespace {

constexpr std::chrono::milliseconds kFirstDelay(100);
constexpr std::chrono::milliseconds kLongestDelay(2000);

}  // namespace

void ReconnectPolicy::lost(Clock::time_point now) {
  if (since_) return;
  since_ = now;
  nextAttempt_ = now;
  delay_ = kFirstDelay;
}

void ReconnectPolicy::failed(Clock::time_point now) {
  nextAttempt_ = now + delay_;
  delay_ = std::min(delay_ * 2, kLongestDelay);
}

void ReconnectPolicy::restored() {
  since_.reset();
  delay_ = kFirstDelay;
}

}  // namespace zup
