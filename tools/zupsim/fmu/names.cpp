// tools/zupsim/fmu/names.cpp: renames, writability and case-insensitive collisions of bus names.
#include "tools/zupsim/fmu/names.h"

#include <map>

#include "eval/variable_table.h"

namespace zup::fmu {
namespace {

std::string named(const Variable& variable) {
  return "\"" + variable.name + "\" (line " + std::to_string(variable.declarationLine) + ")";
}

std::optional<Error> applyRenames(std::vector<Variable>& variables,
                                  const std::vector<std::pair<std::string, std::string>>& renames) {
  std::string unknown;
  for (const auto& [from, to] : renames) {
    bool found = false;
    for (Variable& variable : variables)
      if (variable.fmiName == from) {
        variable.name = to;
        found = true;
      }
    if (!found) unknown += (unknown.empty() ? "\"" : ", \"") + from + "\"";
  }
  if (!unknown.empty()) return Error{"the FMU has no variable " + unknown + " to rename"};
  return std::nullopt;
}

std::optional<Error> checkWritable(const std::vector<Variable>& variables) {
  std::string problems;
  for (const Variable& variable : variables) {
    std::string reason = unwritableReason(variable.name);
    if (!reason.empty()) problems += (problems.empty() ? "" : "; ") + named(variable) + ": " + reason;
  }
  if (problems.empty()) return std::nullopt;
  return Error{"names scripts cannot write (rename them): " + problems};
}

// Names equal without regard to case, grouped; aliases of one FMI 2 value are distinct variables
// and collide like any other.
std::optional<Error> checkCollisions(const std::vector<Variable>& variables) {
  std::map<std::string, std::vector<size_t>> groups;
  for (size_t i = 0; i < variables.size(); ++i) groups[foldCase(variables[i].name)].push_back(i);
  std::string problems;
  for (const auto& [folded, members] : groups) {
    if (members.size() < 2) continue;
    std::string group;
    for (size_t i : members) group += (group.empty() ? "" : " and ") + named(variables[i]);
    problems += (problems.empty() ? "" : "; ") + group;
  }
  if (problems.empty()) return std::nullopt;
  return Error{"names that scripts cannot tell apart, since they compare names without regard to letter case (rename them): " +
               problems};
}

}  // namespace

std::string foldCase(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = static_cast<char>(lowerAscii(c));
  return folded;
}

std::string unwritableReason(std::string_view name) {
  if (name.empty()) return "it is empty";
  if (name.size() > kMaxBusName) return "it is longer than " + std::to_string(kMaxBusName) + " characters";
  if (name.size() >= 5 && name[3] == '|') return "its fourth character \"|\" would make a model id of the first three";
  for (char c : {'}', '<', '@', '\n'}) {
    if (name.find(c) == std::string_view::npos) continue;
    switch (c) {
      case '}': return "it contains \"}\", which ends a name";
      case '<': return "it contains \"<\", which starts a substitution";
      case '@': return "it contains \"@\", which starts an attribute suffix";
      default: return "it contains a line break";
    }
  }
  return "";
}

std::optional<Error> assignBusNames(std::vector<Variable>& variables,
                                    const std::vector<std::pair<std::string, std::string>>& renames) {
  if (auto error = applyRenames(variables, renames)) return error;
  // Both checks are reported at once, so that one run shows every rename the FMU needs.
  std::optional<Error> unwritable = checkWritable(variables), colliding = checkCollisions(variables);
  if (unwritable && colliding) return Error{unwritable->text + "; and " + colliding->text};
  return unwritable ? unwritable : colliding;
}

NameIndex::NameIndex(const std::vector<Variable>& variables) {
  for (size_t i = 0; i < variables.size(); ++i) byName_.emplace(foldCase(variables[i].name), i);
}

std::optional<size_t> NameIndex::find(std::string_view name) const {
  auto it = byName_.find(foldCase(name));
  if (it == byName_.end()) return std::nullopt;
  return it->second;
}

}  // namespace zup::fmu
