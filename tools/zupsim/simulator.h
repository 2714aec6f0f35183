// tools/zupsim/simulator.h: the simulator's state and its answers to the messages of a run, free of the bus.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/message.h"
#include "tools/zupsim/model_file.h"

namespace zup {

// Opcodes the simulator serves itself; every other opcode is a named message.
inline constexpr int kOpStatus = 32;
inline constexpr int kOpRead = 64;
inline constexpr int kOpSet = 48;
inline constexpr int kOpReadMany = 65;  // many reads in one request: per name a count and its read's answer

inline constexpr std::string_view kTypeSuffix = "@V_type";
inline constexpr std::string_view kUnscaledSuffix = "@V_unscaled";

// The model clock: model time = start + speed * (wall - wallStart), in seconds.
class ModelClock {
 public:
  ModelClock(double start, double speed, double wallStart) : start_(start), speed_(speed), wallStart_(wallStart) {}
  double at(double wallSeconds) const { return start_ + speed_ * (wallSeconds - wallStart_); }

 private:
  double start_;
  double speed_;
  double wallStart_;
};

class Simulator {
 public:
  // Starts the model at `description.start` at wall time `wallStart`.
  Simulator(ModelSpec description, double wallStart);

  // Moves model time to wall time `wallSeconds` and integrates the plant over the step.
  void advanceTo(double wallSeconds);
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
  std::optional<std::vector<Item>> handle(const Message& message);

  // The status message for the current model time, in the single- or multi-model form.
  std::vector<Item> statusItems() const;

  const ModelSpec& description() const { return spec_; }
  // A variable of the model that `modelId` selects (see modelFor), or none.
  const Variable* variable(std::string_view modelId, std::string_view name) const;

 private:
  // With one model every model id selects it; with several, the one of that id or none.
  ModelSection* modelFor(std::string_view modelId);
  int statusOf(const ModelSection& model) const;

  std::optional<std::vector<Item>> answerRead(const Message& message);
  std::optional<std::vector<Item>> answerReadMany(const Message& message);
  std::optional<std::vector<Item>> answerList(const Message& message);
  std::optional<std::vector<Item>> answerNamed(const Message& message) const;
  void applySet(const Message& message);
  bool isSilent(std::string_view name) const { return silent_.count(std::string(name)) > 0; }

  ModelSpec spec_;
  ModelClock clock_;
  double modelTime_;
  std::set<std::string> silent_;
  bool mute_ = false;
};

// The name without a model id prefix ("ABC|level" -> "level"); other names as they are.
std::string_view stripPrefix(std::string_view name);

}  // namespace zup
