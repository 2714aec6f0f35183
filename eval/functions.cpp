// eval/functions.cpp: the 21 built-in functions.
#include "eval/functions.h"

#include <cmath>
#include <cstdlib>

#include "eval/eval_state.h"

namespace zup {

namespace {

// Codes 0 to 19 of the function table; y is 0.0 for a call with one argument.
double mathFunction(FunctionCode code, double x, double y) {
  switch (code) {
    case FunctionCode::Abs: return std::fabs(x);
    case FunctionCode::Acos: return std::acos(x);
    case FunctionCode::Asin: return std::asin(x);
    case FunctionCode::Atan: return std::atan(x);
    case FunctionCode::Atan2: return std::atan2(x, y);
    case FunctionCode::Cos: return std::cos(x);
    case FunctionCode::Cosh: return std::cosh(x);
    case FunctionCode::Exp: return std::exp(x);
    case FunctionCode::Hypot: return std::hypot(x, y);
    // Truncation goes toward zero, so 2.7 gives 2.0 and -2.7 gives -2.0.
    case FunctionCode::Int: return std::trunc(x);
    case FunctionCode::Log: return std::log(x);
    case FunctionCode::Log10: return std::log10(x);
    // The result takes the sign of x: x = -7 with y = 3 gives -1, not 2.
    case FunctionCode::Mod: return std::fmod(x, y);
    case FunctionCode::Pow: return std::pow(x, y);
    // Both arguments are ignored, and each call advances the shared generator state, so the order
    // of evaluation decides which number a call gets.
    case FunctionCode::Rand: return nextRandom();
    case FunctionCode::Sin: return std::sin(x);
    case FunctionCode::Sinh: return std::sinh(x);
    case FunctionCode::Sqrt: return std::sqrt(x);
    case FunctionCode::Tan: return std::tan(x);
    case FunctionCode::Tanh: return std::tanh(x);
    default: return 0.0;
  }
}

// getenv into `out`: the environment variable named by a string `name` (which may be `out`
// itself); the empty text otherwise.
void setEnvironmentValue(const Value& name, Value& out) {
  // A name that is not a string skips the lookup. `found` does not point into `name`, so `out` may
  // be overwritten next even when both are the same value.
  const char* found = name.type == ValueType::TypeString ? std::getenv(name.text.c_str()) : nullptr;
  setString(out, found ? found : "");
}

}  // namespace

int32_t nextRandom() {
  uint32_t& state = evalState().randState;
  // Unsigned arithmetic wraps at 2^32, which is the modulus the sequence needs; a signed state
  // would overflow. From state 1 the new state is 1103527590, and dividing by 65536 gives 16838 as
  // the first number.
  state = state * 1103515245u + 12345u;
  return static_cast<int32_t>((state / 65536u) % 32768u);
}

void applyFunction(int32_t code, Value& first, const Value* second) {
  const auto function = static_cast<FunctionCode>(code);
  // Getenv must branch off before the numeric path, since it needs the text of its argument and
  // mathFunction would turn its code into 0.0.
  if (function == FunctionCode::Getenv) return setEnvironmentValue(second ? *second : first, first);
  setReal(first, mathFunction(function, first.realValue, second ? second->realValue : 0.0));
}

// Getenv has no real view here and falls to the default 0.0, so a program run on doubles must not
// contain it.
double functionReal(int32_t code, double x, double y) {
  return mathFunction(static_cast<FunctionCode>(code), x, y);
}

}  // namespace zup
