// tests/eval/quick_path_test.cpp: repeated evaluations of one tree, which read bound records in place, against the full path.
#include <string>

#include "lang/statement.h"
#include "tests/eval/eval_fixture.h"

namespace zup {
namespace {

using test::EvalTest;

void expectSameValue(const Value& actual, const Value& expected) {
  EXPECT_EQ(actual.type, expected.type);
  EXPECT_EQ(actual.intValue, expected.intValue);
  EXPECT_EQ(actual.realValue, expected.realValue);
  EXPECT_EQ(actual.text, expected.text);
}

// The script variables of one pass; `u` exists only from the second pass on, and the state is
// reset before the third, so bindings made earlier point into a dropped table.
void assignPass(int pass) {
  const Value texts[] = {newString("a text longer than fifteen"), newString("12.5 and more"), newReal(-3.75)};
  test::assignScript("a", pass == 1 ? newReal(2.5) : newInteger(7 + pass));
  test::assignScript("b", newInteger(pass));
  test::assignScript("t", texts[pass]);
  if (pass > 0) test::assignScript("u", texts[(pass + 1) % 3]);
}

// Every shape that is read in place (one leaf, two leaves under = or <>, numbers on doubles, with
// one or two operators or a call and an operator) and some that are not: the real view and the assigned value of each pass equal the full value of
// that pass, also once the tree has been evaluated before and its leaves are bound.
TEST_F(EvalTest, RepeatedEvaluationsMatchTheFullValue) {
  const char* const cases[] = {
      "a",      "t",          "u",           "7",          "\"txt\"",   "a + 1",  "a < b",
      "abs(a)", "a * 2 + b",  "a + u",       "t == u",     "t != \"x\"", "u == 3", "-a",
      "t + 1",  "a / (b - b)", "mod(a, 3)",   "atan2(b, a)", "a / b",     "int(t)", "3 > b",
      "b + a / 4", "a / b + 1", "abs(a) - b", "sqrt(a) * t",
  };
  for (const char* expression : cases) {
    SCOPED_TRACE(expression);
    resetEvalState();
    test::CompiledExpression compiled = test::compileExpression(expression);
    ASSERT_TRUE(compiled.tree);
    const Token& target = compiled.program->first()->head;
    for (int pass = 0; pass < 3; ++pass) {
      SCOPED_TRACE(pass);
      if (pass == 2) resetEvalState();
      assignPass(pass);
      for (int repeat = 0; repeat < 2; ++repeat) {
        const Value full = compiled.evaluate();
        compiled.tree->moveCursorToRoot();
        EXPECT_EQ(evaluateExpressionReal(*compiled.tree), full.realValue);
        compiled.tree->moveCursorToRoot();
        assignExpression(target, *compiled.tree);
        ASSERT_NE(findVariable("x"), nullptr);
        expectSameValue(findVariable("x")->value, full);
      }
    }
  }
}

// Reading bound records in place still runs the phases of an evaluation: the flag of a failed
// fetch before it is cleared, and a self-assignment keeps its text.
TEST_F(EvalTest, RepeatedEvaluationsClearTheFetchFlagAndKeepSelfAssignedTexts) {
  link.failing = {"F"};
  test::assignScript("x", newString("kept text of some length"));
  test::CompiledExpression self = test::compileExpression("x");
  test::CompiledExpression failing = test::compileExpression("{F}");
  ASSERT_TRUE(self.tree && failing.tree);
  const Token& target = self.program->first()->head;
  for (int pass = 0; pass < 3; ++pass) {
    failing.evaluate();
    ASSERT_TRUE(fetchFailed());
    self.tree->moveCursorToRoot();
    assignExpression(target, *self.tree);
    EXPECT_FALSE(fetchFailed());
    EXPECT_EQ(findVariable("x")->value.text, "kept text of some length");
    failing.evaluate();
    self.tree->moveCursorToRoot();
    evaluateExpressionReal(*self.tree);
    EXPECT_FALSE(fetchFailed());
  }
}

}  // namespace
}  // namespace zup
