// tools/zupsim/model_file.h: the simulator's model description and the reader of its line format.
#pragma once

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/message.h"

namespace zup {

// The simulator's type codes, as a type query ("name@V_type") answers them.
enum class VarType { Real = 1, Integer = 5, Text = 12 };

// One model variable. Both numbers are kept in step with the type; `text` only for Text.
struct Variable {
  VarType type = VarType::Real;
  int intValue = 0;
  double realValue = 0.0;
  std::string text;
};

// The status of a model over model time: `initial`, then each change from its time on.
struct StatusChange {
  double time = 0.0;  // model seconds
  int status = 0;
};
struct StatusSchedule {
  int initial = 1;
  std::vector<StatusChange> changes;  // in ascending time; equal times keep their file order

  // The status at model time `time`: the last change due by then, else `initial`.
  int statusAt(double time) const;
  // Adds a change, keeping the order above.
  void add(double time, int status);
};

// An FMU that computes a model: its archive, the start values and parameters set before it starts
// (name and value as written), and the names it is served under in place of its own.
struct FmuSetup {
  std::string path;                                          // empty: no FMU
  std::vector<std::pair<std::string, std::string>> sets;     // NAME, VALUE
  std::vector<std::pair<std::string, std::string>> renames;  // FMU name, bus name
  int line = 0;                                              // the model file's "fmu" line
  bool debugLogging = false;                                 // every debug logging category of the FMU on
};

// One model of the simulator, selected by its three-character id.
struct ModelSection {
  std::string id;                              // exactly three characters
  std::map<std::string, Variable> variables;   // names compared exactly
  std::map<std::string, TextList> lists;
  std::optional<StatusSchedule> schedule;      // none: the file's default schedule applies
  bool plant = false;                          // the built-in tank and heater live in this model
  FmuSetup fmu;                                // an FMU computes this model when fmu.path is set
};

// The answer to a named message (the obtain command): its opcode, or its name to be looked up.
struct ReplySpec {
  int opcode = 0;       // 0 while `name` is not yet resolved
  std::string name;
  std::vector<Item> items;
};

// What the simulator can honour: a clock speed from 0 to kMaxSpeed, and a push interval of 0 (off)
// or from kMinPushSeconds (the timer's millisecond) to kMaxPushSeconds.
inline constexpr double kMaxSpeed = 1e6;
inline constexpr double kMinPushSeconds = 0.001;
inline constexpr double kMaxPushSeconds = 1e6;
inline bool isHonouredSpeed(double speed) { return speed >= 0.0 && speed <= kMaxSpeed; }
inline bool isHonouredStep(double seconds) { return seconds > 0.0 && std::isfinite(seconds); }
inline bool isHonouredPush(double seconds) {
  return seconds == 0.0 || (seconds >= kMinPushSeconds && seconds <= kMaxPushSeconds);
}

// The clock speed that steps as fast as the models allow (-speed max).
inline constexpr double kSpeedMax = HUGE_VAL;

struct ModelSpec {
  double speed = 1.0;          // model seconds per wall second; kSpeedMax: as fast as the models allow
  double start = 0.0;          // model time when the simulator starts
  bool startGiven = false;     // a "start" line set it (else an FMU's default experiment may)
  std::optional<double> step;  // the communication step of the model-time grid ("step", -step)
  bool hold = false;           // model time stands at its start until the first run logs on
  double pushInterval = 0.0;   // wall seconds between status messages sent on our own; 0: only on request
  std::optional<double> exitAt;  // model time at which the simulator exits
  bool multiForm = false;      // status in the multi-model form even with one model
  StatusSchedule defaultSchedule;
  std::vector<ModelSection> models;
  std::vector<ReplySpec> replies;

  ModelSection* findModel(std::string_view id);
  const ModelSection* findModel(std::string_view id) const;
};

// The model id of the implicit model of a file without "model" lines.
inline constexpr std::string_view kBlankModelId = "   ";

struct ModelParseResult {
  std::optional<ModelSpec> description;
  std::string error;  // "LINE: message" when description is empty
};

// Reads a model description. The first error ends the reading.
ModelParseResult parseModelText(std::string_view text);

// Reads a model file; errors read "FILE:LINE: message". A relative FMU path counts from the
// file's folder.
ModelParseResult loadModelFile(const std::string& path);

// Sets a variable from an item, converting to the variable's type (a real is truncated for an
// integer variable, a number is formatted for a text variable). Gives false for a list item.
bool assignItem(Variable& variable, const Item& item);

// The variable's value as an item of its own type.
Item itemOf(const Variable& variable);

// The built-in plant's model text (also shipped as examples/plant.model).
std::string_view builtInModelText();

}  // namespace zup
