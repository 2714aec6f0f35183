// tools/zupsim/static_backend.cpp: the model file's variables and lists, and the built-in plant over model time.
#include "tools/zupsim/static_backend.h"

#include "tools/zupsim/plant.h"

namespace zup {

// Both arguments arrive by value and are moved in, so the backend owns its variables and schedule.
StaticBackend::StaticBackend(ModelSection section, StatusSchedule schedule)
    : section_(std::move(section)), schedule_(std::move(schedule)) {}

std::string StaticBackend::summary() const {
  return std::to_string(section_.variables.size()) + " variables, " + std::to_string(section_.lists.size()) +
         " lists" + (section_.plant ? ", plant" : "");
}

// The result points into section_, so it shows later sets and must not outlive the backend.
const Variable* StaticBackend::variable(std::string_view name) const {
  auto it = section_.variables.find(std::string(name));
  return it == section_.variables.end() ? nullptr : &it->second;
}

std::optional<Item> StaticBackend::read(std::string_view name) {
  const Variable* found = variable(name);
  if (!found) return std::nullopt;
  return itemOf(*found);
}

std::optional<VarType> StaticBackend::typeOf(std::string_view name) {
  const Variable* found = variable(name);
  if (!found) return std::nullopt;
  return found->type;
}

// Lists are looked up apart from variables: a name that is only a variable gives none here.
std::optional<TextList> StaticBackend::list(std::string_view name) {
  auto it = section_.lists.find(std::string(name));
  if (it == section_.lists.end()) return std::nullopt;
  return it->second;
}

// A name missing from the section gives Unknown and is not added, so a set can change a variable
// but never create one.
SetOutcome StaticBackend::set(std::string_view name, const Item& value) {
  auto it = section_.variables.find(std::string(name));
  if (it == section_.variables.end()) return {SetOutcome::Kind::Unknown, ""};
  assignItem(it->second, value);
  return {};
}

// Only the length of the step reaches the plant: from 10.0 to 10.5 moves it by 0.5. Without a
// plant, time leaves the variables as they were.
AdvanceOutcome StaticBackend::advance(double from, double to) {
  if (section_.plant) advancePlant(section_, to - from);
  return {};
}

// The section is copied, so sets on the backend leave `description` unchanged.
std::unique_ptr<ModelBackend> staticBackendOf(const ModelSpec& description, const ModelSection& section) {
  return std::make_unique<StaticBackend>(section, section.schedule ? *section.schedule : description.defaultSchedule);
}

}  // namespace zup
