// eval/functions.h: the built-in functions of expressions and rand's generator.
#pragma once

#include <cstdint>

#include "eval/value.h"
#include "lang/expression.h"

namespace zup {

// Calls built-in function `code` (a FunctionCode) with the tree's cursor on its first argument.
// Only the first two arguments are evaluated. Codes 0 to 19 give a real, getenv a string, any
// other code the real 0.0.
Value evaluateFunction(int32_t code, ExpressionTree& tree);

// The same into `out`, with `first` the first argument (none for a call without arguments).
void evaluateFunctionInto(int32_t code, const ExpressionNode* first, Value& out);

// The real view of the same call; only getenv builds values.
double evaluateFunctionReal(int32_t code, const ExpressionNode* first);

// The next number of rand's sequence, 0 to 32767. The generator is the linear congruence
// state = state * 1103515245 + 12345 (mod 2^32), giving (state / 65536) % 32768, from state 1
// in every run (resetEvalState starts it over).
int32_t nextRandom();

}  // namespace zup
