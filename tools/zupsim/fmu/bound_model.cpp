// tools/zupsim/fmu/bound_model.cpp: start values, initialisation order and the set policy around either binding.
#include "tools/zupsim/fmu/bound_model.h"

#include "tools/zupsim/fmu/set_policy.h"

namespace zup::fmu {

BoundModel::BoundModel(Unpacked unpacked)
    : folder_(std::move(unpacked.folder)),
      library_(std::move(unpacked.library)),
      description_(std::move(unpacked.description)),
      options_(std::move(unpacked.options)),
      names_(description_.info.variables) {}

std::optional<Error> BoundModel::setStart(size_t index, const Value& value) {
  if (initialized_) return Error{"the model is initialised already"};
  std::variant<Value, Error> checked = checkSet(description_.info.variables.at(index), value, SetPhase::Start);
  if (auto* error = std::get_if<Error>(&checked)) return *error;
  // The arrays are laid out, and served, at the sizes modelDescription.xml gives them.
  if (description_.sizeReferences.contains(description_.slots[index].valueReference))
    return Error{"the parameter sets the size of an array"};
  pendingStarts_[index] = std::get<Value>(checked);
  return std::nullopt;
}

std::optional<Error> BoundModel::initialize(double startTime) {
  if (initialized_) return Error{"the model is initialised already"};
  initialized_ = true;  // one attempt: a failed instance is not tried again
  if (auto error = instantiate(startTime)) return error;
  for (const auto& [index, value] : pendingStarts_)
    if (auto error = write(index, value))
      return Error{"the start value of " + description_.info.variables[index].name + ": " + error->text};
  pendingStarts_.clear();
  if (auto error = enterInitialization(startTime)) return error;
  if (auto error = exitInitialization()) return error;
  fresh_ = false;
  return std::nullopt;
}

std::optional<Error> BoundModel::set(size_t index, const Value& value) {
  if (!initialized_) return Error{"the model is not initialised yet"};
  if (!running_) return Error{"the model is not running"};
  std::variant<Value, Error> checked = checkSet(description_.info.variables.at(index), value, SetPhase::RunTime);
  if (auto* error = std::get_if<Error>(&checked)) return *error;
  // An array is written whole, from the cache: it must hold this instant's values first.
  if (!fresh_) fetch();
  return write(index, std::get<Value>(checked));
}

}  // namespace zup::fmu
