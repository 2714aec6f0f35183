// platform/number_text.cpp: the precision rule of message and the %g form of a real.
#include "platform/number_text.h"

#include <cstdio>
#include <cstdlib>

namespace zup {

namespace {

constexpr int kDefaultPrecision = 8;
constexpr int kMessageTextLimit = 511;  // characters of a message text; more digits change nothing

}  // namespace

int messagePrecision() {
  const char* text = std::getenv("VORNEX_PREC");
  if (text == nullptr) return kDefaultPrecision;
  const long digits = std::strtol(text, nullptr, 10);
  if (digits <= 0) return kDefaultPrecision;
  return digits > kMessageTextLimit ? kMessageTextLimit : static_cast<int>(digits);
}

std::string realText(double value, int precision) {
  char buffer[kMessageTextLimit + 1];
  std::snprintf(buffer, sizeof buffer, "%.*g", precision, value);
  return buffer;
}

}  // namespace zup
