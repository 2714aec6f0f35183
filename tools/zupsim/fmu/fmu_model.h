// tools/zupsim/fmu/fmu_model.h: one co-simulation FMU (FMI 2.0 or 3.0): unpacked, described, loaded and stepped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zup::fmu {

enum class Causality { Parameter, CalculatedParameter, StructuralParameter, Input, Output, Local, Independent };
enum class Variability { Constant, Fixed, Tunable, Discrete, Continuous };

// What a variable is on the bus: Float32/64 and Real are real; every integer type, Enumeration and
// Boolean are integer; String is text.
enum class BusKind { Real, Integer, Text };

// A value as the bus carries it. Integers are 64-bit here: the bus's 32-bit range is checked by
// whoever puts the value on the bus.
using Value = std::variant<int64_t, double, std::string>;

// One scalar as scripts see it: an FMI scalar, one element of an FMI 3 array ("x[1]", "A[2,3]",
// 1-based, row-major), or an FMI 3 alias. Aliases and their variable share one value.
struct Variable {
  std::string name;         // as the bus names it, after any rename
  std::string fmiName;      // as modelDescription.xml names it (with the element's index for arrays)
  BusKind kind = BusKind::Real;
  std::string fmiType;      // "Float64", "Int8", "Boolean", "Real", "Enumeration", ...
  Causality causality = Causality::Local;
  Variability variability = Variability::Continuous;
  std::string unit;         // "" when none (also from the declared type)
  std::string description;
  std::optional<double> min, max;  // from the variable or its declared type
  std::optional<Value> start;  // the start value modelDescription.xml gives, when it gives one
  int declarationLine = 0;  // line of modelDescription.xml
};

// What modelDescription.xml says of the model as a whole.
struct ModelInfo {
  int fmiMajor = 0;                   // 2 or 3
  std::string modelName;
  std::optional<double> startTime, stopTime, stepSize;  // the DefaultExperiment, when given
  std::vector<Variable> variables;    // in file order
};

// What one communication step came to.
struct StepOutcome {
  enum class Kind { Ok, Terminated, Failed } kind = Kind::Ok;
  bool event = false;    // the FMU reported an event in the step (FMI 3 eventHandlingNeeded, ...)
  std::string message;   // the FMU's own words for Terminated and Failed, when it logged any
};

// Where the FMU's log messages and zupsim's own warnings about it go ("category: message").
using LogSink = std::function<void(std::string_view line)>;

struct OpenOptions {
  // name in the FMU -> name on the bus; names not listed keep their own
  std::vector<std::pair<std::string, std::string>> renames;
  LogSink log;           // may be empty: messages are dropped
  bool debugLogging = false;  // turn on every debug logging category the FMU declares
};

// A failure: what went wrong, in words that say where (file, line, folder looked for).
struct Error {
  std::string text;
};

class Model {
 public:
  // Unpacks the archive into a private temporary folder (removed by the destructor), reads
  // modelDescription.xml, checks the names and loads the binary for this platform. Nothing is
  // instantiated yet.
  static std::variant<std::unique_ptr<Model>, Error> open(const std::string& path, OpenOptions options);
  virtual ~Model() = default;

  virtual const ModelInfo& info() const = 0;
  // The index in info().variables of the variable with this bus name, compared without regard to
  // letter case (the names are unique that way, or open() refused the FMU).
  virtual std::optional<size_t> find(std::string_view name) const = 0;

  // Before initialize(): a start value or a parameter. Refusals name why.
  virtual std::optional<Error> setStart(size_t index, const Value& value) = 0;
  // Instantiates, sets up the experiment from startTime (stop time: the DefaultExperiment's, if
  // any) and runs the initialisation.
  virtual std::optional<Error> initialize(double startTime) = 0;
  // One communication step from currentTime to currentTime + step.
  virtual StepOutcome doStep(double currentTime, double step) = 0;

  // The current value. Values are fetched from the FMU at most once per instant: the first read
  // after initialize() or a step fetches them, later reads until the next step do not.
  virtual Value value(size_t index) = 0;
  // At run time. Inputs and tunable parameters take effect at the next step; outputs, constants,
  // fixed and calculated parameters, locals and values outside min/max are refused, saying why
  // ("the variable is an output", "4.2 is above the maximum 1").
  virtual std::optional<Error> set(size_t index, const Value& value) = 0;
};

}  // namespace zup::fmu
