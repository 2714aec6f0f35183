// tools/zupsim/fmu_backend.cpp: an FMU's variables on the bus: values, types, attribute suffixes, lists, sets and steps.
#include "tools/zupsim/fmu_backend.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "tools/common/tool_options.h"
#include "tools/zupsim/fmu/set_policy.h"

namespace zup {

namespace {

using fmu::BusKind;
using fmu::Causality;
using fmu::Variability;

std::string_view causalityName(Causality causality) {
  switch (causality) {
    case Causality::Parameter: return "parameter";
    case Causality::CalculatedParameter: return "calculatedParameter";
    case Causality::StructuralParameter: return "structuralParameter";
    case Causality::Input: return "input";
    case Causality::Output: return "output";
    case Causality::Local: return "local";
    case Causality::Independent: return "independent";
  }
  return "local";
}

std::string_view variabilityName(Variability variability) {
  switch (variability) {
    case Variability::Constant: return "constant";
    case Variability::Fixed: return "fixed";
    case Variability::Tunable: return "tunable";
    case Variability::Discrete: return "discrete";
    case Variability::Continuous: return "continuous";
  }
  return "continuous";
}

// The attributes a name may end in ("level@V_unit"), with the type of their answer.
struct Attribute {
  std::string_view suffix;
  VarType type;
};
constexpr Attribute kAttributes[] = {
    {"@V_unit", VarType::Text},        {"@V_min", VarType::Real},         {"@V_max", VarType::Real},
    {"@V_causality", VarType::Text},   {"@V_variability", VarType::Text}, {"@V_description", VarType::Text},
};

// The name split into the variable's name and the attribute it asks for (none: the value).
struct NameParts {
  std::string_view variable;
  const Attribute* attribute = nullptr;
};
NameParts splitAttribute(std::string_view name) {
  for (const Attribute& attribute : kAttributes) {
    if (name.size() > attribute.suffix.size() && name.substr(name.size() - attribute.suffix.size()) == attribute.suffix) {
      return {name.substr(0, name.size() - attribute.suffix.size()), &attribute};
    }
  }
  return {name, nullptr};
}

std::optional<Item> attributeItem(const fmu::Variable& variable, std::string_view suffix) {
  if (suffix == "@V_unit") return Item{variable.unit};
  if (suffix == "@V_causality") return Item{std::string(causalityName(variable.causality))};
  if (suffix == "@V_variability") return Item{std::string(variabilityName(variable.variability))};
  if (suffix == "@V_description") return Item{variable.description};
  const std::optional<double>& bound = suffix == "@V_min" ? variable.min : variable.max;
  if (!bound) return std::nullopt;
  return Item{*bound};
}

VarType busType(BusKind kind) {
  switch (kind) {
    case BusKind::Real: return VarType::Real;
    case BusKind::Integer: return VarType::Integer;
    case BusKind::Text: return VarType::Text;
  }
  return VarType::Real;
}

bool isParameter(Causality causality) {
  return causality == Causality::Parameter || causality == Causality::CalculatedParameter ||
         causality == Causality::StructuralParameter;
}

// The lists an FMU offers, by which variables they hold.
struct OfferedList {
  std::string_view name;
  bool (*holds)(const fmu::Variable&);
};
constexpr OfferedList kLists[] = {
    {"inputs", [](const fmu::Variable& v) { return v.causality == Causality::Input; }},
    {"outputs", [](const fmu::Variable& v) { return v.causality == Causality::Output; }},
    {"parameters", [](const fmu::Variable& v) { return isParameter(v.causality); }},
};

// A bus item as a value for the FMU; none for a list.
std::optional<fmu::Value> valueOfItem(const Item& item) {
  if (const int* i = std::get_if<int>(&item)) return fmu::Value{static_cast<int64_t>(*i)};
  if (const double* r = std::get_if<double>(&item)) return fmu::Value{*r};
  if (const std::string* s = std::get_if<std::string>(&item)) return fmu::Value{*s};
  return std::nullopt;
}

std::string numberText(int64_t value) { return std::to_string(value); }


}  // namespace

std::optional<fmu::Value> valueFromText(const fmu::Variable& variable, std::string_view text) {
  const std::string written(text);
  switch (variable.kind) {
    case BusKind::Text:
      return fmu::Value{written};
    case BusKind::Real: {
      std::optional<double> number = parseNumber(written);
      if (!number || !std::isfinite(*number)) return std::nullopt;
      return fmu::Value{*number};
    }
    case BusKind::Integer: {
      if (variable.fmiType == "Boolean" && (written == "true" || written == "false")) {
        return fmu::Value{static_cast<int64_t>(written == "true")};
      }
      std::optional<double> number = parseNumber(written);
      if (!number || !std::isfinite(*number) || std::trunc(*number) != *number || std::fabs(*number) > 9.2e18) {
        return std::nullopt;
      }
      return fmu::Value{static_cast<int64_t>(*number)};
    }
  }
  return std::nullopt;
}

FmuBackend::FmuBackend(std::unique_ptr<fmu::Model> model, std::string path, fmu::LogSink log)
    : model_(std::move(model)), path_(std::move(path)), log_(std::move(log)) {}

std::variant<std::unique_ptr<FmuBackend>, std::string> FmuBackend::open(const FmuSetup& setup, fmu::LogSink log) {
  fmu::OpenOptions options;
  options.renames = setup.renames;
  options.debugLogging = setup.debugLogging;
  options.log = log;
  auto opened = fmu::Model::open(setup.path, options);
  if (fmu::Error* error = std::get_if<fmu::Error>(&opened)) return error->text;  // it names the archive
  std::unique_ptr<FmuBackend> backend(
      new FmuBackend(std::move(std::get<std::unique_ptr<fmu::Model>>(opened)), setup.path, std::move(log)));
  if (std::optional<std::string> error = backend->applyStartValues(setup)) return setup.path + ": " + *error;
  return backend;
}

std::optional<std::string> FmuBackend::applyStartValues(const FmuSetup& setup) {
  for (const auto& [name, text] : setup.sets) {
    std::optional<size_t> index = model_->find(name);
    if (!index) return "set " + name + "=" + text + ": the FMU has no variable '" + name + "'";
    const fmu::Variable& variable = info().variables[*index];
    std::optional<fmu::Value> value = valueFromText(variable, text);
    if (!value) return "set " + name + "=" + text + ": '" + text + "' is not a value of the " + variable.fmiType + " variable";
    if (std::optional<fmu::Error> refused = model_->setStart(*index, *value)) {
      return "set " + name + "=" + text + ": " + refused->text;
    }
  }
  return std::nullopt;
}

std::optional<std::string> FmuBackend::start(double startTime) {
  time_ = startTime;
  if (std::optional<fmu::Error> error = model_->initialize(startTime)) {
    state_ = State::Failed;
    return path_ + ": the FMU did not initialise: " + error->text;
  }
  return std::nullopt;
}

std::string FmuBackend::summary() const {
  return "FMU " + info().modelName + ", FMI " + std::to_string(info().fmiMajor) + ".0, " +
         std::to_string(info().variables.size()) + " variables";
}

Item FmuBackend::busItem(size_t index, const fmu::Value& value) {
  if (const double* r = std::get_if<double>(&value)) return *r;
  if (const std::string* s = std::get_if<std::string>(&value)) return *s;
  const int64_t wide = std::get<int64_t>(value);
  constexpr int64_t kLow = std::numeric_limits<int>::min();
  constexpr int64_t kHigh = std::numeric_limits<int>::max();
  if (wide >= kLow && wide <= kHigh) return static_cast<int>(wide);
  const int sent = wide < kLow ? static_cast<int>(kLow) : static_cast<int>(kHigh);
  if (clampWarned_.insert(index).second && log_) {
    log_("{" + info().variables[index].name + "} is " + numberText(wide) +
         ", outside the bus's 32-bit integers; sent as " + std::to_string(sent));
  }
  return sent;
}

std::optional<Item> FmuBackend::read(std::string_view name) {
  NameParts parts = splitAttribute(name);
  std::optional<size_t> index = model_->find(parts.variable);
  if (!index) return std::nullopt;
  if (parts.attribute) return attributeItem(info().variables[*index], parts.attribute->suffix);
  return busItem(*index, model_->value(*index));
}

std::optional<VarType> FmuBackend::typeOf(std::string_view name) {
  NameParts parts = splitAttribute(name);
  std::optional<size_t> index = model_->find(parts.variable);
  if (!index) return std::nullopt;
  if (parts.attribute) {
    if (!attributeItem(info().variables[*index], parts.attribute->suffix)) return std::nullopt;
    return parts.attribute->type;
  }
  return busType(info().variables[*index].kind);
}

std::optional<TextList> FmuBackend::list(std::string_view name) {
  for (const OfferedList& offered : kLists) {
    if (offered.name != name) continue;
    TextList names;
    for (const fmu::Variable& variable : info().variables) {
      if (offered.holds(variable)) names.push_back(variable.name);
    }
    return names;
  }
  return std::nullopt;
}

SetOutcome FmuBackend::set(std::string_view name, const Item& item) {
  std::optional<size_t> index = model_->find(name);
  if (!index) return {SetOutcome::Kind::Unknown, ""};
  std::optional<fmu::Value> value = valueOfItem(item);
  if (!value) return {SetOutcome::Kind::Refused, "a list cannot be set"};
  if (state_ != State::Running) return {SetOutcome::Kind::Refused, "the model has ended"};
  if (std::optional<fmu::Error> refused = model_->set(*index, *value)) return {SetOutcome::Kind::Refused, refused->text};
  return {};
}

AdvanceOutcome FmuBackend::advance(double from, double to) {
  AdvanceOutcome outcome;
  if (state_ != State::Running) return outcome;
  const std::optional<double>& stop = info().stopTime;
  if (stop && to > *stop + (to - from) * 1e-9) {
    state_ = State::Terminated;
    outcome.message = "reached its stop time " + fmu::formatNumber(*stop);
    return outcome;
  }
  fmu::StepOutcome step = model_->doStep(from, to - from);
  outcome.event = step.event;
  switch (step.kind) {
    case fmu::StepOutcome::Kind::Ok:
      time_ = to;
      break;
    case fmu::StepOutcome::Kind::Terminated:
      time_ = to;
      state_ = State::Terminated;
      outcome.message = "the FMU ended the simulation at model time " + fmu::formatNumber(to) +
                        (step.message.empty() ? "" : ": " + step.message);
      break;
    case fmu::StepOutcome::Kind::Failed:
      state_ = State::Failed;
      outcome.message = "the step from model time " + fmu::formatNumber(from) + " failed" +
                        (step.message.empty() ? "" : ": " + step.message);
      break;
  }
  return outcome;
}

int FmuBackend::status(double) const {
  switch (state_) {
    case State::Running: return 1;
    case State::Terminated: return 2;
    case State::Failed: return 3;
  }
  return 1;
}

}  // namespace zup
