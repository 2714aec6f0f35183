// eval/value.cpp: value constructors and the text and real conversions.
#include "eval/value.h"

#include <cstdio>
#include <cstdlib>

namespace zup {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length of the run of digits starting at `pos`.
size_t digitRun(std::string_view text, size_t pos) {
  size_t end = pos;
  while (end < text.size() && isDigit(text[end])) ++end;
  return end - pos;
}

// End of the decimal number that starts at `pos` (after white space), or `pos` when there is none.
size_t numberEnd(std::string_view text, size_t pos) {
  size_t end = pos;
  if (end < text.size() && (text[end] == '+' || text[end] == '-')) ++end;
  size_t digits = digitRun(text, end);
  end += digits;
  if (end < text.size() && text[end] == '.') {
    size_t fraction = digitRun(text, end + 1);
    if (digits + fraction > 0) end += 1 + fraction;
    digits += fraction;
  }
  if (digits == 0) return pos;
  if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
    size_t exponent = end + 1;
    if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
    size_t exponentDigits = digitRun(text, exponent);
    if (exponentDigits > 0) end = exponent + exponentDigits;
  }
  return end;
}

}  // namespace

double textToNumber(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && isSpace(text[start])) ++start;
  size_t end = numberEnd(text, start);
  if (end == start) return 0.0;
  // The checked prefix holds only sign, digits, point and exponent, so strtod reads all of it
  // and nothing else; the copy stops it from reading on into a hexadecimal form.
  std::string number(text.substr(start, end - start));
  return std::strtod(number.c_str(), nullptr);
}

Value newString(std::string_view s) {
  double r = textToNumber(s);
  return Value{ValueType::TypeString, truncateToInteger(r), r, SharedText(s)};
}

void setString(Value& v, std::string_view s) {
  const double r = textToNumber(s);
  v.type = ValueType::TypeString;
  v.intValue = truncateToInteger(r);
  v.realValue = r;
  v.text.assign(s);
}

std::string valueText(const Value& value) {
  if (value.type == ValueType::TypeString) return value.text.str();
  char buffer[40];
  if (value.type == ValueType::TypeReal) {
    std::snprintf(buffer, sizeof buffer, "%g", value.realValue);
  } else {
    std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(value.intValue));
  }
  return buffer;
}

}  // namespace zup
