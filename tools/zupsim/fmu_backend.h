// tools/zupsim/fmu_backend.h: a model computed by an FMU, served with the bus's names, types and attributes.
#pragma once

#include <memory>
#include <set>
#include <variant>

#include "tools/zupsim/fmu/fmu_model.h"
#include "tools/zupsim/model_backend.h"

namespace zup {

class FmuBackend : public ModelBackend {
 public:
  // Unpacks and reads the FMU of `setup` and sets its start values; nothing runs yet. Errors name
  // the FMU's path.
  static std::variant<std::unique_ptr<FmuBackend>, std::string> open(const FmuSetup& setup, fmu::LogSink log);

  const fmu::ModelInfo& info() const { return model_->info(); }
  // Starts the FMU at model time `startTime`.
  std::optional<std::string> start(double startTime);

  std::string summary() const override;
  std::optional<Item> read(std::string_view name) override;
  std::optional<VarType> typeOf(std::string_view name) override;
  std::optional<TextList> list(std::string_view name) override;
  SetOutcome set(std::string_view name, const Item& value) override;
  AdvanceOutcome advance(double from, double to) override;
  std::optional<double> ownTime() const override { return time_; }
  int status(double time) const override;
  bool ended() const override { return state_ != State::Running; }

 private:
  enum class State { Running, Terminated, Failed };

  FmuBackend(std::unique_ptr<fmu::Model> model, std::string path, fmu::LogSink log);
  std::optional<std::string> applyStartValues(const FmuSetup& setup);
  Item busItem(size_t index, const fmu::Value& value);

  std::unique_ptr<fmu::Model> model_;
  std::string path_;
  fmu::LogSink log_;
  State state_ = State::Running;
  double time_ = 0.0;
  std::set<size_t> clampWarned_;  // variables whose values did not fit the bus's integers
};

// A -set or "set" value written as text, as a value for the variable `variable`; none when the
// text is not a value of its kind.
std::optional<fmu::Value> valueFromText(const fmu::Variable& variable, std::string_view text);

}  // namespace zup
