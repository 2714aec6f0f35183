// tools/zupsim/static_backend.h: a model of the model file: variables that hold what was set, lists, a status schedule and the plant.
#pragma once

#include <memory>

#include "tools/zupsim/model_backend.h"

namespace zup {

class StaticBackend : public ModelBackend {
 public:
  // `schedule` is the section's own or, without one, the file's default.
  StaticBackend(ModelSection section, StatusSchedule schedule);

  std::string summary() const override;
  std::optional<Item> read(std::string_view name) override;
  std::optional<VarType> typeOf(std::string_view name) override;
  std::optional<TextList> list(std::string_view name) override;
  SetOutcome set(std::string_view name, const Item& value) override;
  AdvanceOutcome advance(double from, double to) override;
  int status(double time) const override { return schedule_.statusAt(time); }

  // The variable itself (names compared exactly), or none.
  const Variable* variable(std::string_view name) const;

 private:
  ModelSection section_;
  StatusSchedule schedule_;
};

// The backend of a section of `description` that holds its own variables, with the section's own
// status schedule or, without one, the file's default.
std::unique_ptr<ModelBackend> staticBackendOf(const ModelSpec& description, const ModelSection& section);

}  // namespace zup
