// eval/value.h: the typed value of an expression and its number conversions.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "eval/shared_text.h"

namespace zup {

// The stored numbers are fixed: other layers and the simulator exchange them.
enum class ValueType : int32_t {
  TypeInteger = 0,
  TypeReal = 1,
  TypeString = 2,
  TypeUnset = 3,  // only in a VariableRecord whose type is not known yet, and copies of it
};

// One value: an integer, a real or a string. Both numeric views are always filled, whatever the
// type; `text` is empty for every type but TypeString. A copy shares the text of its original
// (SharedText): copying a text value costs what copying a number does.
struct Value {
  ValueType type = ValueType::TypeInteger;
  int32_t intValue = 0;    // integer view: truncateToInteger(realValue) unless the type is integer
  double realValue = 0.0;  // real view: the integer as a double, or the leading number of the text
  SharedText text;         // TypeString only
};

// Converts a double to a 32-bit integer by truncation toward zero. Reals beyond the 32-bit range
// (infinities included) saturate to INT32_MIN or INT32_MAX; not-a-number gives 0.
inline int32_t truncateToInteger(double x) {
  constexpr double kAboveMax = 2147483648.0;   // 2^31
  constexpr double kBelowMin = -2147483649.0;  // -2^31 - 1
  // One range test for the common case; not-a-number fails it as well.
  if (x > kBelowMin && x < kAboveMax) return static_cast<int32_t>(x);
  if (std::isnan(x)) return 0;
  return x > 0.0 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::min();
}

// Reads the longest decimal number at the start of `text`: leading white space, an optional sign,
// digits with an optional decimal point, an optional exponent. Hexadecimal forms and the words
// inf and nan are not numbers here (0x1A reads as 0). A text without a leading number gives 0.0.
double textToNumber(std::string_view text);

// Constructors of the three types; each fills both numeric views.
// The value as text: a string as it is, an integer with %d, a real with %g. Model variable names
// (substitutions) and text-typed model variables written with a number use it.
std::string valueText(const Value& value);

inline Value newInteger(int32_t i) {
  return Value{ValueType::TypeInteger, i, static_cast<double>(i), {}};
}
inline Value newReal(double r) { return Value{ValueType::TypeReal, truncateToInteger(r), r, {}}; }
Value newString(std::string_view s);
// The zero value: the integer 0. It stands for false, a missing variable and every failure.
inline Value newZero() { return Value{}; }

// The same in place: the evaluator fills one Value per tree level instead of building (and
// destroying) a fresh one, with its std::string, at every node. A number only empties the text,
// which keeps its buffer for the next string.
inline void setInteger(Value& v, int32_t i) {
  v.type = ValueType::TypeInteger;
  v.intValue = i;
  v.realValue = static_cast<double>(i);
  v.text.clear();
}
inline void setReal(Value& v, double r) {
  v.type = ValueType::TypeReal;
  v.intValue = truncateToInteger(r);
  v.realValue = r;
  v.text.clear();
}
inline void setZero(Value& v) { setInteger(v, 0); }
void setString(Value& v, std::string_view s);

}  // namespace zup
