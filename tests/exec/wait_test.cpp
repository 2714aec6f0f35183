// tests/exec/wait_test.cpp: wait on model time under a fake status source, and on the wall clock with no status at all.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "eval/value.h"
#include "exec/command_handlers.h"
#include "exec/run_state.h"
#include "platform/event_loop.h"
#include "sim/link_state.h"
#include "sim/model_time_timers.h"
#include "tests/support/run_reset.h"

namespace zup {
namespace {

using Clock = std::chrono::steady_clock;

class Wait : public ::testing::Test {
 protected:
  void SetUp() override { resetAll(); }
  void TearDown() override { resetAll(); }

  static void resetAll() {
    testing::resetRunState();
  }

  // Delivers `times` as the model times of status messages, one a millisecond; after the last, the
  // model clock stands still, and after `releaseMs` it jumps far ahead so that no wait hangs.
  void deliverStatus(std::vector<double> times, int64_t releaseMs = 2000) {
    times_ = std::move(times);
    next_ = 0;
    vyxAddTimeout(1, [this] { deliverNext(); });
    vyxAddTimeout(releaseMs, [] {
      simLink().modelTime = 1e9;
      runModelTimeTimers();
    });
  }

  void deliverNext() {
    if (next_ < times_.size()) simLink().modelTime = times_[next_++];
    runModelTimeTimers();
    vyxAddTimeout(1, [this] { deliverNext(); });
  }

  // Runs wait with `values`; gives the wall-clock milliseconds it took.
  static double wait(std::vector<Value> values) {
    CommandArguments arguments;
    const Clock::time_point start = Clock::now();
    commandWait(values, arguments);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }

  std::vector<double> times_;
  size_t next_ = 0;
};

TEST_F(Wait, ModelTimeWaitsEndAtTheFirstStatusAtOrAfterTheirDueTime) {
  struct Case {
    const char* what;
    std::vector<Value> values;
    double endsAt;  // model time when the wait returns
  };
  const Case cases[] = {
      {"wait(2)", {newInteger(2)}, 2.1},
      {"wait(0): the next status", {newInteger(0)}, 0.7},
      {"wait(-1): the next status", {newInteger(-1)}, 0.7},
      {"wait(2, 0)", {newInteger(2), newInteger(0)}, 2.1},
      {"wait(2, 0.5): the second value's integer view is 0", {newInteger(2), newReal(0.5)}, 2.1},
      {"wait(2, 1, 1): three values", {newInteger(2), newInteger(1), newInteger(1)}, 2.1},
      {"wait(1.4)", {newReal(1.4)}, 1.4},
      {"wait(\"2\")", {newString("2")}, 2.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    resetAll();
    deliverStatus({0.7, 1.4, 2.1, 2.8, 3.5});
    wait(c.values);
    EXPECT_EQ(simLink().modelTime, c.endsAt);
  }
}

TEST_F(Wait, ModelTimeWaitCountsFromTheModelTimeItStartsAt) {
  simLink().modelTime = 100;
  deliverStatus({101, 102.5, 103});
  wait({newReal(2.5)});
  EXPECT_EQ(simLink().modelTime, 102.5);
}

// The model clock stands still, so only the wall clock can end these waits before the release.
TEST_F(Wait, WallClockWaitsEndOnTheWallClock) {
  struct Case {
    const char* what;
    std::vector<Value> values;
    double atLeastMs;
    double belowMs;
  };
  const Case cases[] = {
      {"wait(0.15, 1)", {newReal(0.15), newInteger(1)}, 150, 1000},
      {"wait(0.0004, 1): 0 ms", {newReal(0.0004), newInteger(1)}, 0, 100},
      {"wait(-1, 1): already due", {newInteger(-1), newInteger(1)}, 0, 100},
      {"wait(0.1, \"yes\"): a text whose integer view is 0 is a model-time wait",
       {newReal(0.1), newString("yes")}, 1900, 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    resetAll();
    deliverStatus({}, 2000);
    const double ms = wait(c.values);
    EXPECT_GE(ms, c.atLeastMs);
    EXPECT_LT(ms, c.belowMs);
  }
}

TEST_F(Wait, WithoutValuesReturnsAtOnce) {
  deliverStatus({1, 2, 3});
  wait({});
  EXPECT_EQ(simLink().modelTime, 0.0);  // no event was dispatched
  EXPECT_EQ(modelTimeTimerCount(), 0u);
}

}  // namespace
}  // namespace zup
