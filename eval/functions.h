// eval/functions.h: the built-in functions of expressions and rand's generator.
#pragma once

#include <cstdint>

#include "eval/value.h"

namespace zup {

// Applies built-in function `code` (a FunctionCode) to its evaluated arguments: `first`, and
// `second` when the call has one (only the first two arguments are ever evaluated). The result
// replaces `first`: codes 0 to 19 give a real from the real views (y is 0.0 without a second
// argument), getenv a string (from the text of the last argument evaluated), any other code the
// real 0.0.
void applyFunction(int32_t code, Value& first, const Value* second);

// Function `code` of codes 0 to 19 on the real views x and y (0.0 without a second argument);
// any other code gives 0.0.
double functionReal(int32_t code, double x, double y);

// The next number of rand's sequence, 0 to 32767. The generator is the linear congruence
// state = state * 1103515245 + 12345 (mod 2^32), giving (state / 65536) % 32768, from state 1
// in every run (resetEvalState starts it over).
int32_t nextRandom();

}  // namespace zup
