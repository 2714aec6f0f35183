// tools/zupsim/fmu/set_policy.cpp: the rules that accept or refuse a set, by causality, variability, type and range.
#include "tools/zupsim/fmu/set_policy.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

namespace zup::fmu {
namespace {

// Why a variable of this causality and variability may not be set at run time, or "".
std::string runTimeRefusal(const Variable& variable) {
  if (variable.variability == Variability::Constant) return "the variable is a constant";
  switch (variable.causality) {
    case Causality::Input: return "";
    case Causality::Parameter:
      return variable.variability == Variability::Tunable ? "" : "the parameter is fixed";
    case Causality::CalculatedParameter: return "the parameter is calculated";
    case Causality::StructuralParameter: return "the parameter is structural";
    case Causality::Output: return "the variable is an output";
    case Causality::Local: return "the variable is a local variable";
    case Causality::Independent: return "the variable is the independent variable";
  }
  return "";
}

// Before initialisation, FMI lets parameters, inputs and any variable with a start value take a
// new start value, except constants, calculated parameters and the independent variable.
std::string startRefusal(const Variable& variable) {
  if (variable.variability == Variability::Constant) return "the variable is a constant";
  switch (variable.causality) {
    case Causality::CalculatedParameter: return "the parameter is calculated";
    case Causality::Independent: return "the variable is the independent variable";
    case Causality::Parameter:
    case Causality::StructuralParameter:
    case Causality::Input: return "";
    case Causality::Output:
    case Causality::Local: return variable.start ? "" : "the variable has no start value";
  }
  return "";
}

struct IntegerRange {
  std::string_view fmiType;
  double min, max;
};
// The ranges the integer types themselves allow, for variables that declare none.
constexpr IntegerRange kIntegerRanges[] = {
    {"Int8", -128.0, 127.0},
    {"UInt8", 0.0, 255.0},
    {"Int16", -32768.0, 32767.0},
    {"UInt16", 0.0, 65535.0},
    {"Int32", -2147483648.0, 2147483647.0},
    {"Integer", -2147483648.0, 2147483647.0},
    {"UInt32", 0.0, 4294967295.0},
    {"Int64", -9223372036854775808.0, 9223372036854775807.0},
    {"UInt64", 0.0, 9223372036854775807.0},  // as far as the 64-bit signed value reaches
    {"Enumeration", -9223372036854775808.0, 9223372036854775807.0},
};

std::string formatValue(const Value& value) {
  if (const auto* i = std::get_if<int64_t>(&value)) return std::to_string(*i);
  return formatNumber(std::get<double>(value));
}

double asDouble(const Value& value) {
  if (const auto* i = std::get_if<int64_t>(&value)) return static_cast<double>(*i);
  return std::get<double>(value);
}

std::optional<Error> checkRange(const Variable& variable, const Value& value) {
  double number = asDouble(value);
  std::optional<double> min = variable.min, max = variable.max;
  for (const IntegerRange& range : kIntegerRanges)
    if (range.fmiType == variable.fmiType) {
      min = min ? std::max(*min, range.min) : range.min;
      max = max ? std::min(*max, range.max) : range.max;
    }
  if (min && number < *min) return Error{formatValue(value) + " is below the minimum " + formatNumber(*min)};
  if (max && number > *max) return Error{formatValue(value) + " is above the maximum " + formatNumber(*max)};
  return std::nullopt;
}

const char* kindWords(BusKind kind) {
  switch (kind) {
    case BusKind::Real: return "a real variable";
    case BusKind::Integer: return "an integer variable";
    case BusKind::Text: return "a text variable";
  }
  return "";
}

// [value] in the variable's kind, or why it cannot be.
std::variant<Value, Error> convert(const Variable& variable, const Value& value) {
  bool isText = std::holds_alternative<std::string>(value);
  if (variable.kind == BusKind::Text) {
    if (!isText) return Error{"a number cannot be set to a text variable"};
    return value;
  }
  if (isText) return Error{std::string("a text cannot be set to ") + kindWords(variable.kind)};
  if (variable.kind == BusKind::Real) return asDouble(value);
  if (variable.fmiType == "Boolean") return int64_t{asDouble(value) != 0.0};
  if (const auto* i = std::get_if<int64_t>(&value)) return *i;
  double number = std::get<double>(value);
  if (!std::isfinite(number) || number != std::trunc(number))
    return Error{formatNumber(number) + " is not a whole number"};
  if (number < -9223372036854775808.0 || number >= 9223372036854775808.0)
    return Error{formatNumber(number) + " is outside the 64-bit integers"};
  return static_cast<int64_t>(number);
}

}  // namespace

std::string formatNumber(double value) {
  char text[64];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return ec == std::errc() ? std::string(text, end) : std::string("?");
}

std::variant<Value, Error> checkSet(const Variable& variable, const Value& value, SetPhase phase) {
  std::string refusal = phase == SetPhase::RunTime ? runTimeRefusal(variable) : startRefusal(variable);
  if (!refusal.empty()) return Error{refusal};
  std::variant<Value, Error> converted = convert(variable, value);
  if (const Value* v = std::get_if<Value>(&converted); v && variable.kind != BusKind::Text && variable.fmiType != "Boolean")
    if (auto error = checkRange(variable, *v)) return *error;
  return converted;
}

}  // namespace zup::fmu
