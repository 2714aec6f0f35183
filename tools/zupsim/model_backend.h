// tools/zupsim/model_backend.h: what the simulator asks of one model, whatever computes its values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tools/common/message.h"
#include "tools/zupsim/model_file.h"

namespace zup {

// What a set came to. A set of a name the model does not have changes nothing and is not refused
// (a run hears of unknown names through its reads); a refusal says why in a short phrase.
struct SetOutcome {
  enum class Kind { Stored, Unknown, Refused } kind = Kind::Stored;
  std::string reason;  // for Refused: "the variable is an output", "4.2 is above the maximum 1"
};

// What moving a model on by one step came to.
struct AdvanceOutcome {
  bool event = false;    // the model reported an event: its status goes out at once
  std::string message;   // the model's own words when it ended or failed in this step
};

class ModelBackend {
 public:
  virtual ~ModelBackend() = default;

  // The words after the model id in zupsim's start-up line: "7 variables, 1 lists, plant".
  virtual std::string summary() const = 0;

  // The value of a variable as one item of its type, or none for a name the model does not have.
  // `name` is as received, without a model id prefix; attribute suffixes ("@V_unit") are the
  // backend's to answer.
  virtual std::optional<Item> read(std::string_view name) = 0;
  // The type code a type query answers, or none.
  virtual std::optional<VarType> typeOf(std::string_view name) = 0;
  // A list of texts, or none.
  virtual std::optional<TextList> list(std::string_view name) = 0;
  virtual SetOutcome set(std::string_view name, const Item& value) = 0;

  // Moves the model on from model time `from` to `to` (to > from).
  virtual AdvanceOutcome advance(double from, double to) = 0;
  // The model's own time, when it keeps one apart from the simulator's clock (a model that ended
  // stands at its end); none: the simulator's time.
  virtual std::optional<double> ownTime() const { return std::nullopt; }
  // The status at model time `time`.
  virtual int status(double time) const = 0;
  // True once the model has ended (stopped or failed): it takes no more steps.
  virtual bool ended() const { return false; }
};

}  // namespace zup
