// tests/eval/real_view_test.cpp: the numbers-only evaluation path against the full one.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "eval/functions.h"
#include "tests/eval/eval_fixture.h"

namespace zup {
namespace {

using test::EvalTest;

// What one evaluation gave and did: its real view, the link's journal, the status requests it
// made and where rand's sequence stood after it.
struct Outcome {
  double real = 0.0;
  std::vector<std::string> journal;
  int statusRequests = 0;
  int32_t nextRandom = 0;
};

bool sameReal(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

class RealView : public EvalTest {
 protected:
  // Evaluates `expression` from a fresh state, through evaluateExpressionReal when `realPath`,
  // else through evaluateExpression.
  Outcome run(const std::string& expression, bool realPath) {
    resetEvalState();
    link.journal.clear();
    link.statusRequests = 0;
    link.time = 12.25;
    link.status = 3;
    link.values["M"] = newInteger(4);
    link.values["R"] = newReal(-2.5);
    link.failing = {"F"};
    test::assignScript("a", newInteger(7));
    test::assignScript("t", newString("12.5x"));
    test::assignScript("low", newInteger(std::numeric_limits<int32_t>::min()));
    test::CompiledExpression compiled = test::compileExpression(expression);
    Outcome outcome;
    if (!compiled.tree) return outcome;
    compiled.tree->moveCursorToRoot();
    outcome.real = realPath ? evaluateExpressionReal(*compiled.tree)
                            : evaluateExpression(*compiled.tree).realValue;
    outcome.journal = link.journal;
    outcome.statusRequests = link.statusRequests;
    outcome.nextRandom = nextRandom();
    return outcome;
  }
};

// Every operator shape, signs, built-ins (rand and getenv included), texts, script and model
// variables, time and status: the same number, the same reads in the same order, the same
// status requests and the same rand draws on both paths.
TEST_F(RealView, GivesTheFullValuesRealViewWithTheSameEffects) {
  const char* const cases[] = {
      "a + 2 * 3",         "a / 0",                 "1 - 2 + 3",       "2 ^ 0.5 ^ 2",
      "-low",              "-(a)",                  "+t",              "-t + 1",
      "a < 8 && t > 12",   "a >= 7 || 0",           "a == 7",          "t == \"12.5x\"",
      "t != 12.5",         "t == 12.5",             "\"b\" == \"B\"",  "abs(-a) + sqrt(16)",
      "rand(0) + rand(0)", "atan2(1, a, rand(0))",  "mod(7, 0)",       "sqrt(-1) + 1",
      "log(0) * -1",       "1e308 * 10",            "getenv(\"ZUP_NO_SUCH_VARIABLE\") + 2",
      "{M} * 2 + {R}",     "{F} + {M}",             "{M} == 4",        "time + 1",
      "status * 2",        "b + 1",                 "int(a / 2) - {R}",
  };
  for (const char* expression : cases) {
    SCOPED_TRACE(expression);
    const Outcome full = run(expression, false);
    const Outcome real = run(expression, true);
    EXPECT_TRUE(sameReal(real.real, full.real)) << real.real << " vs " << full.real;
    EXPECT_EQ(real.journal, full.journal);
    EXPECT_EQ(real.statusRequests, full.statusRequests);
    EXPECT_EQ(real.nextRandom, full.nextRandom);
  }
}

}  // namespace
}  // namespace zup
