// tests/exec/interpreter_test.cpp: statement forms run on compiled scripts without a simulator, and every on a fake model clock.
#include "exec/interpreter.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "eval/eval_state.h"
#include "eval/model_link.h"
#include "eval/variable_access.h"
#include "exec/run_state.h"
#include "lang/compiler.h"
#include "platform/event_loop.h"
#include "sim/link_state.h"
#include "sim/model_link.h"
#include "sim/model_time_timers.h"
#include "sim/run_warnings.h"
#include "tests/support/run_reset.h"

namespace zup {
namespace {

class Interpreter : public ::testing::Test {
 protected:
  void SetUp() override { resetAll(); }
  void TearDown() override { resetAll(); }

  static void resetAll() {
    testing::resetRunState();
  }

  // Compiles `source` (registering its model variables) and runs it from the first statement.
  SequenceEnd run(const std::string& source) {
    program_ = compileProgram(source, CompileOptions{registerModelVariable});
    EXPECT_TRUE(program_) << source;
    if (!program_) return SequenceEnd::Finished;
    program_->first();
    return runSequence(*program_);
  }

  static double valueOf(const std::string& name) {
    VariableRecord* record = findVariable(name);
    return record ? record->value.realValue : -999.0;
  }

  std::unique_ptr<ProgramList> program_;
};

struct Case {
  const char* source;
  const char* variable;
  double expected;
  SequenceEnd end = SequenceEnd::Finished;
};

const Case kCases[] = {
    // evaluation as the interpreter sees it
    {"x = 1 - 2 + 3\n", "x", -4},
    {"x = 5 / 0\n", "x", 0},
    {"x = \"abc\" == \"abc\"\n", "x", 1},
    {"x = \"abc\" == \"abd\"\n", "x", 0},
    // conditions take the integer view
    {"x = 0\nif (0.9)\n  x = 1\nend\n", "x", 0},
    {"x = 0\nif (-0.5)\n  x = 1\nend\n", "x", 0},
    {"x = 0\nif (1.2)\n  x = 1\nend\n", "x", 1},
    {"x = 0\nif (\"2\") x = 1\n", "x", 1},
    {"x = 0\nif (-1) x = 1\n", "x", 1},
    {"x = 0\nif (sqrt(-1)) x = 1\n", "x", 0},  // not-a-number
    {"x = 0\nif (-1e308 * 10) x = 1\n", "x", 1},
    // a condition evaluated again with its leaves bound: -1.5, -0.5, 0.5
    {"i = 0\nn = 0\nwhile (i < 3)\n  i = i + 1\n  if (i - 2.5) n = n + 1\nend\n", "n", 1},
    // conditions on two leaves, evaluated again once settled: a logical operator on the reals,
    // = and <> of texts by their characters (two constants as well)
    {"i = 0\nn = 0\nk = 0.5\nwhile (i < 3)\n  i = i + 1\n  if (i && k) n = n + 1\n  if (k || 0) n = n + 10\nend\n",
     "n", 33},
    {"i = 0\nn = 0\nwhile (i < 3)\n  i = i + 1\n  if (\"ab\" == \"ab\") n = n + 1\n  if (\"ab\" != \"ab\") n = 99\nend\n",
     "n", 3},
    // settled assignments and conditions of every two-leaf form, constants on both sides as well
    {"i = 0\nn = 0\nwhile (i < 3)\n  i = i + 1\n  x = i == 2\n  y = 1 + 2\n  if (1 < 2) n = n + x + y\nend\n",
     "n", 10},
    // branches
    {"v = 1\nif (v == 1)\n r = 10\nelseif (v == 2)\n r = 20\nelse\n r = 30\nend\n", "r", 10},
    {"v = 2\nif (v == 1)\n r = 10\nelseif (v == 2)\n r = 20\nelse\n r = 30\nend\n", "r", 20},
    {"v = 3\nif (v == 1)\n r = 10\nelseif (v == 2)\n r = 20\nelse\n r = 30\nend\n", "r", 30},
    // for counts: the integer view of the count, taken once
    {"n = 0\nfor (0)\n  n = n + 1\nend\n", "n", 0},
    {"n = 0\nfor (-3)\n  n = n + 1\nend\n", "n", 0},
    {"n = 0\nfor (2.9)\n  n = n + 1\nend\n", "n", 2},
    {"n = 0\nfor (\"3\")\n  n = n + 1\nend\n", "n", 3},
    {"n = 0\nc = 4\nfor (c)\n  n = n + 1\n  c = 0\nend\n", "n", 4},
    {"n = 0\nfor (2)\n  for (3)\n    n = n + 1\n  end\nend\n", "n", 6},
    // a for left by break keeps its count: reached again, it runs the passes that were left
    {"n = 0\nk = 0\nlabel again\nfor (5)\n  n = n + 1\n  if (n == 2) break\nend\nk = k + 1\n"
     "if (k < 2) goto again\n",
     "n", 5},
    // while, goto, break out of while
    {"i = 0\nwhile (i < 4)\n  i = i + 1\nend\n", "i", 4},
    {"i = 0\nwhile (1)\n  i = i + 1\n  if (i == 7) break\nend\n", "i", 7},
    {"x = 1\ngoto skip\nx = 2\nlabel skip\n", "x", 1},
    // forlist over anything but a model variable skips its body
    {"n = 0\nforlist (x, v)\n  n = n + 1\nend\n", "n", 0},
    // stop and abort end the sequence where they stand
    {"x = 1\nstop\nx = 2\n", "x", 1, SequenceEnd::Stopped},
    {"x = 1\nabort\nx = 2\n", "x", 1, SequenceEnd::Aborted},
    {"x = 1\nfor (3)\n  if (x == 2) abort\n  x = x + 1\nend\n", "x", 2, SequenceEnd::Aborted},
};

TEST_F(Interpreter, RunsEveryStatementForm) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.source);
    resetAll();
    EXPECT_EQ(run(c.source), c.end);
    EXPECT_EQ(valueOf(c.variable), c.expected);
  }
}

TEST_F(Interpreter, AssignsTypedValues) {
  run("i = 7\nr = 2.5\ns = \"ab\"\ni2 = i\n");
  EXPECT_EQ(findVariable("i")->value.type, ValueType::TypeInteger);
  EXPECT_EQ(findVariable("r")->value.type, ValueType::TypeReal);
  EXPECT_EQ(findVariable("r")->value.intValue, 2);
  EXPECT_EQ(findVariable("s")->value.text, "ab");
  EXPECT_EQ(findVariable("I2")->value.intValue, 7);
}

// The quick forms a loop settles into read their leaves as they are at each pass: a copy and an
// equality follow a variable from a text to a number and back, and a number copied over a text
// leaves no text behind.
TEST_F(Interpreter, SettledStepsFollowTheTypesOfTheirLeaves) {
  run("i = 0\nn = 0\nv = \"abc\"\nw = 5\nwhile (i < 4)\n  i = i + 1\n  if (v == \"abc\") n = n + 10\n"
      "  if (v != \"abc\") n = n + 1\n  u = v\n  v = w\n  w = u\nend\n");
  EXPECT_EQ(valueOf("n"), 22);
  const Value& u = findVariable("u")->value;
  EXPECT_EQ(u.type, ValueType::TypeInteger);
  EXPECT_EQ(u.intValue, 5);
  EXPECT_TRUE(u.text.empty());
  EXPECT_EQ(findVariable("v")->value.text, "abc");
  EXPECT_EQ(findVariable("w")->value.type, ValueType::TypeInteger);
}

// The line a run-time warning names is that of the last statement run, whichever way it ran: a
// loop's first pass and its later ones (past a flush of the event loop), a branch not taken, a
// jump. A loop, a branch and an event block are left through their end.
TEST_F(Interpreter, NotesTheLineOfTheLastStatementRun) {
  struct LineCase {
    const char* source;
    int32_t line;
  };
  const LineCase cases[] = {
      {"x = 1\ny = x\n", 2},
      {"i = 0\nwhile (i < 3)\n  i = i + 1\nend\n", 4},
      {"i = 0\nwhile (1)\n  i = i + 1\n  if (i == 40) break\nend\n", 5},
      {"x = 0\nfor (3)\n  x = x + 1\n  if (x < 3) x = x\nend\n", 5},
      {"x = 1\ngoto skip\nx = 2\nlabel skip\n", 4},
      {"x = 1\ngoto skip\nlabel back\nx = 2\nlabel skip\nif (x == 1) goto back\n", 6},
      {"v = 3\nif (v == 1)\n r = 10\nelseif (v == 2)\n r = 20\nend\n", 6},
      {"x = 1\nwhen (x == 2)\n  y = 1\nend\n", 4},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.source);
    resetAll();
    resetRunWarnings();
    run(c.source);
    EXPECT_EQ(runWarnings().line, c.line);
  }
}

// The event loop is flushed after the first statement and then whenever the statements since
// have spent a budget of 128: 4 for a general step (the loop's first pass), 1 for a quick one.
// A timer that is due at once sees where each flush came.
TEST_F(Interpreter, FlushesTheEventLoopOnItsBudget) {
  std::vector<std::pair<int32_t, double>> seen;  // the line noted and i, at each flush
  std::function<void()> watch = [&] {
    seen.emplace_back(runWarnings().line, valueOf("i"));
    vyxAddTimeout(0, watch);
  };
  resetRunWarnings();
  vyxAddTimeout(0, watch);
  run("i = 0\nwhile (i < 100)\n  i = i + 1\n  y = i\n  z = y\n  w = z\nend\n");
  // The first pass spends 20 (five general steps; the jump back is the compiler's and costs
  // nothing), so the second flush comes after 108 more steps, at y of pass 23; from there five
  // steps a pass, and 128 steps land the flushes on each statement of the loop in turn.
  const std::vector<std::pair<int32_t, double>> expected = {{1, 0}, {4, 23}, {2, 48}, {5, 74}, {3, 100}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(valueOf("w"), 100);
}

TEST_F(Interpreter, EventStatementsAreSkippedNotRun) {
  run("x = 1\nwhen (1)\n  x = 2\nend\nafter (0)\n  x = 3\nend\ny = x\n");
  EXPECT_EQ(valueOf("y"), 1);
}

// every on a model clock that a fake status source moves: the passes stay on the grid of the
// first pass and a jump of model time is caught up pass by pass.
class Every : public Interpreter {
 protected:
  // Delivers `times` as the model time of successive status messages, one a millisecond, but
  // only while something waits for model time, so that the script's pace does not matter.
  void deliverStatus(std::vector<double> times) {
    times_ = std::move(times);
    next_ = 0;
    vyxAddTimeout(1, [this] { deliverNext(); });
  }

  void deliverNext() {
    if (next_ >= times_.size()) return;
    if (modelTimeTimerCount() > 0) {
      simLink().modelTime = times_[next_++];
      runModelTimeTimers();
    }
    vyxAddTimeout(1, [this] { deliverNext(); });
  }

  std::vector<double> times_;
  size_t next_ = 0;
};

TEST_F(Every, RunsOnItsGridAndCatchesUp) {
  installSimulatorLink();
  simLink().modelTime = 100;
  // Status at 105 (nothing due), 110 (pass 2), then a jump to 135: the passes due at 120 and 130
  // run one after the other at 135, and the next waits for 140.
  deliverStatus({105, 110, 135, 139, 140, 150});
  run("s = 0\nn = 0\nevery (10)\n  s = s * 1000 + time\n  n = n + 1\n  if (n == 5) break\nend\n");
  EXPECT_EQ(valueOf("n"), 5);
  EXPECT_EQ(valueOf("s"), 100110135135140.0);
}

TEST_F(Every, ZeroPeriodNeverWaits) {
  installSimulatorLink();
  simLink().modelTime = 7;
  run("n = 0\nevery (0)\n  n = n + 1\n  if (n == 3) break\nend\n");
  EXPECT_EQ(valueOf("n"), 3);
  EXPECT_EQ(modelTimeTimerCount(), 0u);
}

}  // namespace
}  // namespace zup
