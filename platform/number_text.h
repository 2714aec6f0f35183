// platform/number_text.h: a real number as zup's message command prints it, for zup and its tools alike.
#pragma once

#include <string>

namespace zup {

// Significant digits of a real in a message: the leading whole number of VORNEX_PREC, or 8 when
// the variable is not set or gives no positive count; at most what a message holds (511).
int messagePrecision();

// `value` in general notation with `precision` significant digits: 0.15000000000000002 -> "0.15".
std::string realText(double value, int precision);

}  // namespace zup
