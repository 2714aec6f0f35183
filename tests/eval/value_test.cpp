// tests/eval/value_test.cpp: value constructors, the integer view rule and reading numbers from text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "eval/value.h"

namespace zup {
namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Value, TruncatesTowardZeroAndSaturatesOutsideTheRange) {
  struct Case {
    double real;
    int32_t integer;
  };
  const Case cases[] = {
      {2.9, 2},           {-2.9, -2},         {0.5, 0},
      {2147483647.9, kMax}, {2147483648.0, kMax}, {1e20, kMax}, {kInf, kMax},
      {-2147483648.9, kMin}, {-2147483649.0, kMin}, {-1e20, kMin}, {-kInf, kMin},
      {std::nan(""), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.real);
    EXPECT_EQ(truncateToInteger(c.real), c.integer);
    EXPECT_EQ(newReal(c.real).intValue, c.integer);
  }
}

TEST(Value, ReadsTheLongestDecimalPrefix) {
  struct Case {
    const char* text;
    double number;
  };
  const Case cases[] = {
      {"12.5abc", 12.5}, {"abc", 0.0},   {"  -3e2x", -300.0}, {"\t\n+7", 7.0},
      {".5", 0.5},       {"5.", 5.0},    {".", 0.0},          {"-", 0.0},
      {"", 0.0},         {"1e", 1.0},    {"1e+", 1.0},        {"1.5E-1z", 0.15},
      {"0x1A", 0.0},     {"inf", 0.0},   {"-nan", 0.0},       {"1e400", kInf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_DOUBLE_EQ(textToNumber(c.text), c.number);
  }
}

TEST(Value, ConstructorsFillBothNumericViews) {
  Value i = newInteger(-7);
  EXPECT_EQ(i.type, ValueType::TypeInteger);
  EXPECT_EQ(i.realValue, -7.0);

  Value r = newReal(-2.7);
  EXPECT_EQ(r.type, ValueType::TypeReal);
  EXPECT_EQ(r.intValue, -2);

  Value s = newString("12.5 bar");
  EXPECT_EQ(s.type, ValueType::TypeString);
  EXPECT_EQ(s.text, "12.5 bar");
  EXPECT_EQ(s.realValue, 12.5);
  EXPECT_EQ(s.intValue, 12);

  Value big = newString("9e99");
  EXPECT_EQ(big.intValue, kMax);

  Value zero = newZero();
  EXPECT_EQ(zero.type, ValueType::TypeInteger);
  EXPECT_EQ(zero.intValue, 0);
  EXPECT_EQ(zero.realValue, 0.0);
  EXPECT_TRUE(zero.text.empty());
}

}  // namespace
}  // namespace zup
