// tools/zupsim/simulator.h: the simulator's state and its answers to the messages of a run, free of the bus.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/message.h"
#include "tools/zupsim/model_backend.h"
#include "tools/zupsim/model_file.h"
#include "platform/protocol.h"

namespace zup {

// The simulator serves kOpStatus, kOpRead, kOpReadMany and kOpSet itself (platform/protocol.h) and
// answers a refused set with kOpSetRefused; kOpSetMany comes apart into its sets first
// (asSingleMessages); every other opcode is a named message.

inline constexpr std::string_view kTypeSuffix = "@V_type";
inline constexpr std::string_view kUnscaledSuffix = "@V_unscaled";

// The model clock: model time = start + speed * (wall - wallStart), in seconds.
class ModelClock {
 public:
  ModelClock(double start, double speed, double wallStart) : start_(start), speed_(speed), wallStart_(wallStart) {}
  double at(double wallSeconds) const {
    if (speed_ == kSpeedMax) return HUGE_VAL;
    return start_ + speed_ * (wallSeconds - wallStart_);
  }

 private:
  double start_;
  double speed_;
  double wallStart_;
};

// A set that a model refused: the name and the value as the run sent them, and why.
struct SetRefusal {
  std::string name;
  std::string reason;
  Item value;
};

// What one call of stepGrid did.
struct GridRun {
  int64_t steps = 0;
  bool event = false;                  // a model reported an event in the last step
  std::vector<std::string> messages;   // "model 'ABC': ..." for each model that ended or failed
};

class Simulator {
 public:
  // Serves the models of the description from their own variables (no FMU sections), starting
  // the model at `description.start` at wall time `wallStart`.
  Simulator(ModelSpec description, double wallStart);
  // Serves each section of the description through the backend at the same place.
  Simulator(ModelSpec description, std::vector<std::unique_ptr<ModelBackend>> backends, double wallStart);

  // Without a grid, moves model time to the clock's time at wall time `wallSeconds` and takes the
  // models along. With a grid it does nothing: model time moves only in stepGrid.
  void advanceTo(double wallSeconds);
  // With a grid: takes the steps of the grid due by `wallSeconds`, one model instant each,
  // stopping after a step in which a model reported an event, once `deadline` has passed, at the
  // exit time, and when every model has ended.
  GridRun stepGrid(double wallSeconds, std::chrono::steady_clock::time_point deadline);
  bool gridded() const { return spec_.step.has_value(); }
  // How many model seconds model time is behind the clock (0 for -speed max and while held).
  double lag(double wallSeconds) const;

  // -hold: model time stands (and every status is 0) until release().
  bool held() const { return held_; }
  void release(double wallSeconds);

  double modelTime() const { return modelTime_; }
  // True once model time has reached the model's exit time.
  bool exitDue() const { return spec_.exitAt && modelTime_ >= *spec_.exitAt; }

  // Requests about a silenced name (read, type query, list) get no answer; mute answers nothing.
  void silence(const std::string& name) { silent_.insert(name); }
  void setMute(bool mute) { mute_ = mute; }

  // Looks up the opcodes of replies given by message name; a name that `find` does not know
  // (0) leaves its reply unused. Gives the names that were not found.
  std::vector<std::string> resolveReplies(const std::function<int(std::string_view)>& find);

  // Handles a message of a run: a set changes the model, and the result is the answer's items,
  // or nothing when no answer goes back (sets, silenced names, mute, unknown named messages).
  // A set the model refused is described in `refused`, when given.
  std::optional<std::vector<Item>> handle(const Message& message, std::optional<SetRefusal>* refused = nullptr);

  // The status message for the current model time, in the single- or multi-model form.
  std::vector<Item> statusItems() const;

  const ModelSpec& description() const { return spec_; }
  // The start-up description of each model: "'ABC' (7 variables, 1 lists, plant)".
  std::vector<std::string> modelSummaries() const;

 private:
  struct Served {
    std::string id;
    std::unique_ptr<ModelBackend> backend;
  };

  // With one model every model id selects it; with several, the one of that id or none.
  ModelBackend* modelFor(std::string_view modelId);
  int statusOf(const Served& model) const;
  double gridTime(int64_t index) const { return spec_.start + static_cast<double>(index) * *spec_.step; }
  bool allEnded() const;

  std::optional<std::vector<Item>> answerRead(const Message& message);
  std::optional<std::vector<Item>> answerReadMany(const Message& message);
  std::optional<std::vector<Item>> answerList(const Message& message);
  std::optional<std::vector<Item>> answerNamed(const Message& message) const;
  std::optional<SetRefusal> applySet(const Message& message);
  bool isSilent(std::string_view name) const { return silent_.count(std::string(name)) > 0; }

  ModelSpec spec_;
  std::vector<Served> models_;
  ModelClock clock_;
  double modelTime_;
  int64_t stepIndex_ = 0;  // with a grid: model time is start + stepIndex_ * step
  bool held_ = false;
  std::set<std::string> silent_;
  bool mute_ = false;
};

// The messages to handle one by one for `message`: for a set-many (name, value, name, value ...)
// each set as a set message of its own (opcode kOpSet, the same header), in order, a name
// without a value left out; any other message is itself.
std::vector<Message> asSingleMessages(const Message& message);

// The name without a model id prefix ("ABC|level" -> "level"); other names as they are.
std::string_view stripPrefix(std::string_view name);

}  // namespace zup
