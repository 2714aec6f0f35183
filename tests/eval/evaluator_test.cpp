// tests/eval/evaluator_test.cpp: operators, precedence as parsed, script variables and the cache marks.
#include <cmath>
#include <limits>

#include "tests/eval/eval_fixture.h"

namespace zup {
namespace {

using test::EvalTest;
using test::evaluateText;

constexpr ValueType kInt = ValueType::TypeInteger;
constexpr ValueType kReal = ValueType::TypeReal;

struct Expect {
  const char* expression;
  ValueType type;
  int32_t intValue;
  double realValue;
};

void checkAll(const Expect* begin, const Expect* end) {
  for (const Expect* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->expression);
    Value v = evaluateText(c->expression);
    EXPECT_EQ(v.type, c->type);
    EXPECT_EQ(v.intValue, c->intValue);
    EXPECT_DOUBLE_EQ(v.realValue, c->realValue);
  }
}

TEST_F(EvalTest, ArithmeticGivesRealsAndSignsKeepIntegers) {
  const Expect cases[] = {
      {"1 + 2", kReal, 3, 3.0},
      {"7 / 2", kReal, 3, 3.5},
      {"-7 / 2", kReal, -3, -3.5},
      {"2 * 3 ^ 2", kReal, 18, 18.0},
      {"-(5)", kInt, -5, -5.0},
      {"+5", kInt, 5, 5.0},
      {"-(2.5)", kReal, -2, -2.5},
      {"-2 ^ 2", kReal, 4, 4.0},            // the sign binds tighter than ^
      {"1 - 2 + 3", kReal, -4, -4.0},       // + is reduced before -: 1 - (2 + 3)
      {"8 / 2 * 2", kReal, 2, 2.0},         // * before /: 8 / (2 * 2)
      {"8 * 2 / 4", kReal, 4, 4.0},
      {"5 / 0", kInt, 0, 0.0},              // division by exactly zero gives the zero value
      {"0 / 0", kInt, 0, 0.0},
      {"5 / 0.0", kInt, 0, 0.0},
      {"2147483648.0 + 0", kReal, std::numeric_limits<int32_t>::max(), 2147483648.0},
      {"-1e10 * 1", kReal, std::numeric_limits<int32_t>::min(), -1e10},
  };
  checkAll(std::begin(cases), std::end(cases));
}

TEST_F(EvalTest, ComparisonsAndLogicGiveIntegers) {
  const Expect cases[] = {
      {"\"ab\" == \"ab\"", kInt, 1, 1.0},
      {"\"ab\" == \"AB\"", kInt, 0, 0.0},   // text comparison is exact
      {"\"ab\" != \"AB\"", kInt, 1, 1.0},
      {"\"10\" == 10", kInt, 1, 1.0},       // a text against a number compares numbers
      {"\"10x\" eq \"10\"", kInt, 0, 0.0},  // two texts compare their texts
      {"\"abc\" < \"abd\"", kInt, 0, 0.0},  // ordering uses the leading numbers, both 0
      {"3 >= 3", kInt, 1, 1.0},
      {"2 <= 1", kInt, 0, 0.0},
      {"1 < 2 == 1", kInt, 0, 0.0},         // == before <: 1 < (2 == 1)
      {"0.5 && 1", kInt, 1, 1.0},           // && tests the real view
      {"0 || 0.1", kInt, 1, 1.0},
      {"0 or 0", kInt, 0, 0.0},
      {"1 || 0 && 0", kInt, 1, 1.0},        // && binds tighter than ||
  };
  checkAll(std::begin(cases), std::end(cases));
}

TEST_F(EvalTest, NotANumberHasIntegerViewZero) {
  Value v = evaluateText("sqrt(-1) * 1");
  EXPECT_TRUE(std::isnan(v.realValue));
  EXPECT_EQ(v.intValue, 0);
}

TEST_F(EvalTest, ScriptVariablesReadTheirLastAssignment) {
  EXPECT_EQ(evaluateText("never + 1").realValue, 1.0);
  EXPECT_EQ(findVariable("never"), nullptr);  // reading made no record

  test::assignScript("X", newInteger(1));
  Value lower = evaluateText("x");
  EXPECT_EQ(lower.type, kInt);
  EXPECT_EQ(lower.intValue, 1);

  test::assignScript("s", newString("12abc"));
  Value negated = evaluateText("-s");
  EXPECT_EQ(negated.type, kReal);
  EXPECT_EQ(negated.realValue, -12.0);

  test::assignScript("s", newReal(2.7));
  EXPECT_EQ(findVariable("s")->value.type, kReal);
  EXPECT_TRUE(findVariable("s")->value.text.empty());
}

TEST_F(EvalTest, SelfAssignmentKeepsTheText) {
  test::assignScript("t", newString("abc"));
  test::CompiledExpression compiled = test::compileExpression("t");
  ASSERT_TRUE(compiled.tree);
  for (int pass = 0; pass < 2; ++pass) test::assignScript("t", compiled.evaluate());
  EXPECT_EQ(findVariable("t")->value.text, "abc");
  assignVariable(test::identifier("t"), findVariable("t")->value);
  EXPECT_EQ(findVariable("t")->value.text, "abc");
}

TEST_F(EvalTest, TimeAndStatusComeFromTheLinkBeforeTheTable) {
  link.time = 12.5;
  link.status = 3;
  test::assignScript("time", newInteger(99));  // makes a script variable, yet time stays model time
  for (const char* word : {"time", "Time", "TIME"}) EXPECT_EQ(evaluateText(word).realValue, 12.5);
  EXPECT_EQ(evaluateText("time").type, kReal);

  Value status = evaluateText("status + Status");
  EXPECT_EQ(status.realValue, 6.0);
  EXPECT_EQ(link.statusRequests, 2);  // a waiting request for every read
  EXPECT_EQ(findVariable("time")->value.intValue, 99);
}

TEST_F(EvalTest, LeafCacheFollowsNewRecordsAndResets) {
  // A leaf that first found no record picks up the variable once it exists, and a reset of the
  // table does not leave it on a dropped record.
  test::CompiledExpression compiled = test::compileExpression("y * 2");
  ASSERT_TRUE(compiled.tree);
  EXPECT_EQ(compiled.evaluate().realValue, 0.0);
  test::assignScript("y", newInteger(4));
  EXPECT_EQ(compiled.evaluate().realValue, 8.0);
  resetEvalState();
  EXPECT_EQ(compiled.evaluate().realValue, 0.0);
  test::assignScript("Y", newInteger(5));
  EXPECT_EQ(compiled.evaluate().realValue, 10.0);
}

}  // namespace
}  // namespace zup
