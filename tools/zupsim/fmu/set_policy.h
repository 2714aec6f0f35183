// tools/zupsim/fmu/set_policy.h: which variables a set may change, when, and with what values.
#pragma once

#include <variant>

#include "tools/zupsim/fmu/fmu_model.h"

namespace zup::fmu {

enum class SetPhase {
  Start,    // before initialisation: start values and parameters
  RunTime,  // between steps
};

// The value to write for [value] into [variable], converted to the variable's kind (int64_t for
// integer kinds, a Boolean as 0 or 1; double for reals; a string for texts), or why the set is
// refused, as a short lower-case phrase ("the variable is an output", "4.2 is above the maximum 1").
std::variant<Value, Error> checkSet(const Variable& variable, const Value& value, SetPhase phase);

// A number as messages print it: the shortest text that reads back as the same double.
std::string formatNumber(double value);

}  // namespace zup::fmu
