// tests/sim/model_time_timers_test.cpp: when model-time timers fire, in which order, and the restart from the head.
#include "sim/model_time_timers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "sim/link_state.h"

namespace zup {
namespace {

class TimersTest : public ::testing::Test {
 protected:
  void SetUp() override { resetSimLink(); }
  void TearDown() override { resetSimLink(); }

  void advanceTo(double time) {
    simLink().modelTime = time;
    runModelTimeTimers();
  }
  ModelTimeCallback note(std::string label) {
    return [this, label](void*) { fired += label; };
  }
  std::string fired;
};

TEST_F(TimersTest, DueByKindAndFiredInTheOrderAdded) {
  simLink().modelTime = 10.0;
  addModelTimeTimer(kTimerAfterInterval, 2.0, note("a"));  // due at 12
  addModelTimeTimer(kTimerAtTime, 11.0, note("b"));
  addModelTimeTimer(kTimerAtTime, 12.0, note("c"));
  addModelTimeTimer(kTimerAfterInterval, 0.0, note("d"));  // due at the next status
  addModelTimeTimer(kTimerAtTime, NAN, note("n"));          // never
  addModelTimeTimer(7, 0.0, note("k"));                     // unknown kind: never
  advanceTo(10.0);
  EXPECT_EQ(fired, "d");
  advanceTo(11.5);
  EXPECT_EQ(fired, "db");
  advanceTo(12.0);
  EXPECT_EQ(fired, "dbac");
  EXPECT_EQ(modelTimeTimerCount(), 2u);
}

TEST_F(TimersTest, TimersAddedByACallbackAreConsideredInTheSameRun) {
  simLink().modelTime = 5.0;
  addModelTimeTimer(kTimerAtTime, 5.0, [this](void*) {
    fired += "a";
    EXPECT_EQ(modelTimeTimerCount(), 1u);  // itself already out, "b" still in
    addModelTimeTimer(kTimerAtTime, 1.0, note("c"));
    addModelTimeTimer(kTimerAtTime, 99.0, note("z"));
  });
  addModelTimeTimer(kTimerAtTime, 5.0, note("b"));
  runModelTimeTimers();
  // After "a" the walk restarts at the head: "b" (older) fires before the new "c".
  EXPECT_EQ(fired, "abc");
  EXPECT_EQ(modelTimeTimerCount(), 1u);
}

TEST_F(TimersTest, ACallbackCanReArmItselfWithoutLoopingForEver) {
  int passes = 0;
  ModelTimeCallback again = [&](void*) {
    if (++passes < 3) addModelTimeTimer(kTimerAfterInterval, 1.0, again);
  };
  addModelTimeTimer(kTimerAfterInterval, 1.0, again);
  for (double t = 1; t <= 5; ++t) advanceTo(t);
  EXPECT_EQ(passes, 3);
  EXPECT_EQ(modelTimeTimerCount(), 0u);
}

TEST_F(TimersTest, ArgumentIsPassedAndCancelledTimersNeverFire) {
  int hits = 0;
  auto count = [](void* argument) { ++*static_cast<int*>(argument); };
  addModelTimeTimer(kTimerAtTime, 1.0, count, &hits);
  ModelTimeTimerId cancelled = addModelTimeTimer(kTimerAtTime, 1.0, count, &hits);
  EXPECT_TRUE(cancelModelTimeTimer(cancelled));
  EXPECT_FALSE(cancelModelTimeTimer(cancelled));
  advanceTo(1.0);
  EXPECT_EQ(hits, 1);
}

}  // namespace
}  // namespace zup
