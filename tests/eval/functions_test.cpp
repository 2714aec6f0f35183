// tests/eval/functions_test.cpp: the built-in functions, rand's fixed sequence and getenv.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>

#include "eval/functions.h"
#include "tests/eval/eval_fixture.h"

namespace zup {
namespace {

using test::EvalTest;
using test::evaluateText;

TEST_F(EvalTest, MathFunctionsGiveReals) {
  struct Case {
    const char* expression;
    double result;
  };
  constexpr double kPi = std::numbers::pi;
  const Case cases[] = {
      {"abs(-3)", 3.0},        {"acos(1)", 0.0},          {"asin(1)", kPi / 2},
      {"atan(1)", kPi / 4},    {"atan2(1, 1)", kPi / 4},  {"atan2(1)", kPi / 2},
      {"atan2(1, -1)", 3 * kPi / 4},                      {"cos(0)", 1.0},
      {"cosh(0)", 1.0},        {"exp(1)", std::exp(1.0)}, {"hypot(3, 4)", 5.0},
      {"int(-2.7)", -2.0},     {"int(2.7)", 2.0},         {"log(exp(2))", 2.0},
      {"log10(1000)", 3.0},    {"mod(7, 3)", 1.0},        {"mod(-7, 3)", -1.0},
      {"pow(2, 10)", 1024.0},  {"sin(0, 5)", 0.0},        {"sinh(0)", 0.0},
      {"sqrt(16)", 4.0},       {"tan(0)", 0.0},           {"tanh(0)", 0.0},
      {"sqrt(3 * 3 + 4 * 4) + 1", 6.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    Value v = evaluateText(c.expression);
    EXPECT_EQ(v.type, ValueType::TypeReal);
    EXPECT_NEAR(v.realValue, c.result, 1e-12);
    EXPECT_EQ(v.intValue, truncateToInteger(c.result));
  }
  Value logZero = evaluateText("log(0)");
  EXPECT_EQ(logZero.realValue, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(logZero.intValue, std::numeric_limits<int32_t>::min());
}

TEST_F(EvalTest, ArgumentsAreWholeExpressions) {
  test::assignScript("a", newInteger(3));
  test::assignScript("b", newInteger(4));
  EXPECT_EQ(evaluateText("sqrt(a * a + b * b)").realValue, 5.0);
  EXPECT_EQ(evaluateText("sin(0) + 1").realValue, 1.0);
}

TEST_F(EvalTest, RandDrawsTheSameSequenceEveryRun) {
  const int32_t expected[] = {16838, 5758, 10113, 17515, 31051};
  test::CompiledExpression compiled = test::compileExpression("rand(0)");
  ASSERT_TRUE(compiled.tree);
  for (int32_t number : expected) {
    Value v = compiled.evaluate();
    EXPECT_EQ(v.type, ValueType::TypeReal);
    EXPECT_EQ(v.realValue, number);
  }
  resetEvalState();
  EXPECT_EQ(compiled.evaluate().realValue, expected[0]);
  for (int i = 0; i < 10000; ++i) {
    int32_t n = nextRandom();
    ASSERT_GE(n, 0);
    ASSERT_LE(n, 32767);
  }
}

TEST_F(EvalTest, GetenvReadsTheLastEvaluatedArgument) {
  ::setenv("ZUP_EVAL_TEST_SET", "12.5 units", 1);
  ::unsetenv("ZUP_EVAL_TEST_UNSET");
  struct Case {
    const char* expression;
    const char* text;
  };
  const Case cases[] = {
      {"getenv(\"ZUP_EVAL_TEST_SET\")", "12.5 units"},
      {"getenv(\"ZUP_EVAL_TEST_UNSET\")", ""},
      {"getenv(5)", ""},
      {"getenv(5, \"ZUP_EVAL_TEST_SET\")", "12.5 units"},
      {"getenv(\"ZUP_EVAL_TEST_SET\", 5)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    Value v = evaluateText(c.expression);
    EXPECT_EQ(v.type, ValueType::TypeString);
    EXPECT_EQ(v.text, c.text);
  }
  Value v = evaluateText("getenv(\"ZUP_EVAL_TEST_SET\")");
  EXPECT_EQ(v.realValue, 12.5);
  EXPECT_EQ(v.intValue, 12);
  ::unsetenv("ZUP_EVAL_TEST_SET");
}

TEST_F(EvalTest, ArgumentsAfterTheSecondAreNotEvaluated) {
  EXPECT_NEAR(evaluateText("atan2(1, 0, rand(0))").realValue, std::numbers::pi / 2, 1e-12);
  EXPECT_EQ(nextRandom(), 16838);  // the third argument drew nothing
}

}  // namespace
}  // namespace zup
