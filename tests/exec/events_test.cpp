// tests/exec/events_test.cpp: event blocks registered by a sequence, then checked and run on a fake model clock.
#include "exec/events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "eval/eval_state.h"
#include "eval/model_link.h"
#include "eval/variable_access.h"
#include "eval/variable_table.h"
#include "exec/interpreter.h"
#include "exec/ramp.h"
#include "exec/run_state.h"
#include "lang/compiler.h"
#include "platform/event_loop.h"
#include "sim/link_state.h"
#include "sim/model_time_timers.h"
#include "tests/support/run_reset.h"

namespace zup {
namespace {

class Events : public ::testing::Test {
 protected:
  void SetUp() override { resetAll(); }
  void TearDown() override { resetAll(); }

  void resetAll() {
    testing::resetRunState();
    program_.reset();
  }

  // Runs `source` as the sequential part: with the running flag set, registering its events.
  void runSequential(const std::string& source) {
    program_ = compileProgram(source, CompileOptions{registerModelVariable});
    ASSERT_TRUE(program_) << source;
    program_->first();
    setInterpreterBusy(true);
    runSequence(*program_);
    setInterpreterBusy(false);
  }

  static double valueOf(const std::string& name) {
    VariableRecord* record = findVariable(name);
    return record ? record->value.realValue : -999.0;
  }

  std::unique_ptr<ProgramList> program_;
};

struct Case {
  const char* what;
  const char* source;
  double modelTime;
  double startModelTime;
  int checks;       // direct calls of checkEvents
  double r;         // the blocks append digits to r
  int32_t pending;  // pendingEventCount afterwards
};

const Case kCases[] = {
    {"two blocks that fire in one check run in registration order",
     "r = 0\nwhen (1)\n  r = r * 10 + 1\nend\nwhen (1)\n  r = r * 10 + 2\nend\n", 0, 0, 1, 12, 0},
    {"a when whose condition does not hold stays pending",
     "r = 0\nwhen (r == 5)\n  r = 1\nend\n", 0, 0, 3, 0, 1},
    {"a when whose condition stays true runs once",
     "r = 0\nwhen (1)\n  r = r + 1\nend\n", 0, 0, 3, 1, 0},
    {"after counts from the first model time of the run, not from its registration",
     "r = 0\nafter (10)\n  r = 1\nend\n", 50, 0, 1, 1, 0},
    {"after: 50 - 45 is less than 10",
     "r = 0\nafter (10)\n  r = 1\nend\n", 50, 45, 1, 0, 1},
    {"at a model time already passed fires at the first check",
     "r = 0\nat (40)\n  r = 1\nend\n", 50, 0, 1, 1, 0},
    {"at a model time still to come waits",
     "r = 0\nat (60)\n  r = 1\nend\n", 50, 0, 1, 0, 1},
    {"an event inside a block is registered when the block runs and runs only at a later check",
     "r = 0\nwhen (1)\n  r = r * 10 + 1\n  when (1)\n    r = r * 10 + 2\n  end\n  r = r * 10 + 3\nend\n", 0, 0, 1,
     13, 1},
    {"... and runs at the next one",
     "r = 0\nwhen (1)\n  r = r * 10 + 1\n  when (1)\n    r = r * 10 + 2\n  end\n  r = r * 10 + 3\nend\n", 0, 0, 2,
     132, 0},
    {"stop inside a block ends that block only",
     "r = 0\nwhen (1)\n  r = 1\n  stop\n  r = 9\nend\nwhen (1)\n  r = r * 10 + 3\nend\n", 0, 0, 1, 13, 0},
    {"registered once per pass of a loop; the trigger, once seen, stays fired for later registrations",
     "r = 0\nfor (3)\n  when (r == 0)\n    r = r * 10 + 1\n  end\nend\n", 0, 0, 1, 111, 0},
    {"a stop in the sequential part still leaves its events registered",
     "r = 0\nwhen (1)\n  r = 4\nend\nstop\nwhen (1)\n  r = 5\nend\n", 0, 0, 1, 4, 0},
};

TEST_F(Events, RunBlocksWhoseTriggerHolds) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    resetAll();
    simLink().modelTime = c.modelTime;
    simLink().startModelTime = c.startModelTime;
    runSequential(c.source);
    EXPECT_EQ(valueOf("r"), 0) << "a block ran inside the sequential part";
    for (int i = 0; i < c.checks; ++i) checkEvents();
    EXPECT_EQ(valueOf("r"), c.r);
    EXPECT_EQ(pendingEventCount(), c.pending);
    EXPECT_FALSE(interpreterBusy());
  }
}

TEST_F(Events, NothingStartsWhileASequenceRuns) {
  runSequential("r = 0\nwhen (1)\n  r = 1\nend\n");
  setInterpreterBusy(true);
  checkEvents();
  EXPECT_EQ(valueOf("r"), 0);
  EXPECT_EQ(pendingEventCount(), 1);
  setInterpreterBusy(false);
  checkEvents();
  EXPECT_EQ(valueOf("r"), 1);
}

// With a pushed status, at and after are left to their model-time timers: the timer marks the
// statement fired and has the check run at once.
TEST_F(Events, PushedStatusLeavesAtAndAfterToTheirTimers) {
  simLink().statusPushed = true;
  simLink().modelTime = 50;
  simLink().startModelTime = 0;
  runSequential("r = 0\nat (40)\n  r = r * 10 + 1\nend\nafter (55)\n  r = r * 10 + 2\nend\n");
  checkEvents();
  EXPECT_EQ(valueOf("r"), 0);  // due, but the trigger is not tested
  runModelTimeTimers();        // the at timer fires
  vyx1Event();                 // the check it armed for 0 ms
  EXPECT_EQ(valueOf("r"), 1);
  simLink().modelTime = 55;
  runModelTimeTimers();
  vyx1Event();
  EXPECT_EQ(valueOf("r"), 12);
  EXPECT_EQ(pendingEventCount(), 0);
}

// A model variable read that can fail, and a count of the reads (one per check of the condition).
class CountingLink : public ModelLink {
 public:
  std::optional<Value> readModelVariable(std::string_view, std::string_view, std::optional<ValueType>) override {
    ++reads;
    if (!answer) return std::nullopt;
    return answer;
  }
  std::optional<Value> answer;
  int reads = 0;
};

TEST_F(Events, AWhenWhoseFetchFailedDoesNotFire) {
  CountingLink link;
  setModelLink(&link);
  runSequential("r = 0\nwhen ({X} == 0)\n  r = 1\nend\n");
  checkEvents();  // the failed read gives 0, so the condition holds, but it does not count
  EXPECT_EQ(valueOf("r"), 0);
  link.answer = newInteger(0);
  checkEvents();
  EXPECT_EQ(valueOf("r"), 1);
}

// However the check is started (from inside the sequential part by an event time, then directly
// when the part ends), one check is pending at a time: a pending when is tested every 200 ms.
TEST_F(Events, OneCheckIsPendingAtATime) {
  CountingLink link;
  link.answer = newInteger(0);
  setModelLink(&link);
  runSequential("r = 0\nwhen ({X} == 1)\n  r = 2\nend\n");
  setInterpreterBusy(true);
  checkEvents();  // as the check that an event time starts inside the sequential part
  setInterpreterBusy(false);
  checkEvents();  // as the end of the sequential part
  EXPECT_EQ(link.reads, 1);
  bool over = false;
  vyxAddTimeout(1000, [&over] { over = true; });
  while (!over) vyx1Event();
  EXPECT_GE(link.reads, 4);
  EXPECT_LE(link.reads, 7);  // two chains of checks would give 9 or more
  EXPECT_EQ(pendingEventCount(), 1);
}

}  // namespace
}  // namespace zup
