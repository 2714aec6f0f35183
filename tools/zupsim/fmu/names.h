// tools/zupsim/fmu/names.h: the names an FMU's variables take on the bus: renames, and the checks that scripts can write them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tools/zupsim/fmu/fmu_model.h"

namespace zup::fmu {

// Longest name the simulator link carries.
inline constexpr size_t kMaxBusName = 255;

// [name] with ASCII capitals made small: scripts compare names so.
std::string foldCase(std::string_view name);

// Why scripts cannot write [name] between braces ("it contains \"@\"", ...), or "" when they can.
std::string unwritableReason(std::string_view name);

// Applies [renames] (FMI name -> bus name) to the variables' bus names, then checks that every bus
// name can be written and that no two are equal without regard to letter case. The error names
// every offending name with its line (both problems at once, when there are both); a rename of a name the FMU does not have is an error too.
std::optional<Error> assignBusNames(std::vector<Variable>& variables,
                                    const std::vector<std::pair<std::string, std::string>>& renames);

// Bus names to variable indices, without regard to letter case.
class NameIndex {
 public:
  explicit NameIndex(const std::vector<Variable>& variables);
  std::optional<size_t> find(std::string_view name) const;

 private:
  std::unordered_map<std::string, size_t> byName_;
};

}  // namespace zup::fmu
