// tools/zupsim/model_file.cpp: the model file reader: one keyword per line, one handler per keyword.
#include "tools/zupsim/model_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/files.h"
#include "tools/common/tool_options.h"
#include "tools/zupsim/plant.h"

namespace zup {

// Status schedule ---------------------------------------------------------------------------------

int StatusSchedule::statusAt(double time) const {
  int status = initial;
  for (const StatusChange& change : changes) {
    if (change.time > time) break;
    status = change.status;
  }
  return status;
}

void StatusSchedule::add(double time, int status) {
  auto at = std::upper_bound(changes.begin(), changes.end(), time,
                             [](double t, const StatusChange& change) { return t < change.time; });
  changes.insert(at, StatusChange{time, status});
}

ModelSection* ModelSpec::findModel(std::string_view id) {
  for (ModelSection& model : models) {
    if (model.id == id) return &model;
  }
  return nullptr;
}

const ModelSection* ModelSpec::findModel(std::string_view id) const {
  return const_cast<ModelSpec*>(this)->findModel(id);
}

// Values --------------------------------------------------------------------------------------------

namespace {

int truncateToInt(double value) {
  if (std::isnan(value)) return 0;
  constexpr double kLow = std::numeric_limits<int>::min();
  constexpr double kHigh = std::numeric_limits<int>::max();
  return static_cast<int>(std::clamp(std::trunc(value), kLow, kHigh));
}

void setNumber(Variable& variable, double value) {
  switch (variable.type) {
    case VarType::Integer:
      variable.intValue = truncateToInt(value);
      variable.realValue = variable.intValue;
      break;
    case VarType::Real:
      variable.realValue = value;
      variable.intValue = truncateToInt(value);
      break;
    case VarType::Text: {
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%g", value);
      variable.text = buffer;
      variable.realValue = value;
      variable.intValue = truncateToInt(value);
      break;
    }
  }
}

void setText(Variable& variable, const std::string& text) {
  if (variable.type == VarType::Text) {
    variable.text = text;
    variable.realValue = std::strtod(text.c_str(), nullptr);
    variable.intValue = truncateToInt(variable.realValue);
    return;
  }
  // A text sent to a number variable counts by the number it starts with.
  setNumber(variable, variable.type == VarType::Integer ? std::strtol(text.c_str(), nullptr, 10)
                                                        : std::strtod(text.c_str(), nullptr));
}

}  // namespace

bool assignItem(Variable& variable, const Item& item) {
  if (const int* i = std::get_if<int>(&item)) {
    if (variable.type == VarType::Text) {
      setText(variable, std::to_string(*i));
    } else {
      setNumber(variable, *i);
    }
    return true;
  }
  if (const double* r = std::get_if<double>(&item)) {
    setNumber(variable, *r);
    return true;
  }
  if (const std::string* s = std::get_if<std::string>(&item)) {
    setText(variable, *s);
    return true;
  }
  return false;
}

Item itemOf(const Variable& variable) {
  switch (variable.type) {
    case VarType::Integer: return variable.intValue;
    case VarType::Text: return variable.text;
    case VarType::Real: break;
  }
  return variable.realValue;
}

// Reading ------------------------------------------------------------------------------------------

namespace {

using Words = std::vector<std::string>;

// Splits a line into words: blanks separate, double quotes group (no escapes), "#" outside
// quotes starts a comment. Gives false for a quote left open.
bool splitWords(std::string_view line, Words& words) {
  size_t pos = 0;
  while (pos < line.size()) {
    char c = line[pos];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++pos;
    } else if (c == '#') {
      break;
    } else if (c == '"') {
      size_t close = line.find('"', pos + 1);
      if (close == std::string_view::npos) return false;
      words.emplace_back(line.substr(pos + 1, close - pos - 1));
      pos = close + 1;
    } else {
      size_t end = line.find_first_of(" \t\r#\"", pos);
      if (end == std::string_view::npos) end = line.size();
      words.emplace_back(line.substr(pos, end - pos));
      pos = end;
    }
  }
  return true;
}

// What the reader knows between lines.
struct ReadState {
  ModelSpec description;
  int section = -1;  // index of the section of the last "model" line; -1 before the first
  bool plantSeen = false;

  // The model that variables, lists and the plant go to: the current section, else the
  // implicit model of three blanks.
  ModelSection& targetModel() {
    if (section >= 0) return description.models[static_cast<size_t>(section)];
    if (ModelSection* blank = description.findModel(kBlankModelId)) return *blank;
    description.models.push_back(ModelSection{std::string(kBlankModelId), {}, {}, std::nullopt, false, {}});
    return description.models.back();
  }
  // The schedule that status lines go to: the current section's own, else the default.
  StatusSchedule& targetSchedule() {
    if (section < 0) return description.defaultSchedule;
    ModelSection& model = description.models[static_cast<size_t>(section)];
    if (!model.schedule) model.schedule.emplace();
    return *model.schedule;
  }
};

using Handler = std::string (*)(ReadState&, const Words&);

std::string needsNumber(const Words& w, double& out, double minimum = -HUGE_VAL) {
  std::optional<double> value = w.size() == 2 ? parseNumber(w[1]) : std::nullopt;
  if (!value || !std::isfinite(*value) || *value < minimum) {
    return "'" + w[0] + "' needs one number" + (minimum == 0.0 ? " (0 or more)" : "");
  }
  out = *value;
  return "";
}

// speed SECONDS_PER_SECOND
std::string readSpeed(ReadState& s, const Words& w) {
  if (w.size() == 2 && w[1] == "max") {
    s.description.speed = kSpeedMax;
    return "";
  }
  std::string error = needsNumber(w, s.description.speed, 0.0);
  if (error.empty() && !isHonouredSpeed(s.description.speed)) error = "'speed' needs a number from 0 to 1000000, or max";
  return error;
}
// start MODEL_TIME
std::string readStart(ReadState& s, const Words& w) {
  s.description.startGiven = true;
  return needsNumber(w, s.description.start);
}
// step MODEL_SECONDS
std::string readStep(ReadState& s, const Words& w) {
  double step = 0.0;
  std::string error = needsNumber(w, step, 0.0);
  if (error.empty() && !isHonouredStep(step)) error = "'step' needs a number of model seconds above 0";
  if (error.empty()) s.description.step = step;
  return error;
}
// push WALL_SECONDS
std::string readPush(ReadState& s, const Words& w) {
  std::string error = needsNumber(w, s.description.pushInterval, 0.0);
  if (error.empty() && !isHonouredPush(s.description.pushInterval)) {
    error = "'push' needs 0 (off) or a number from 0.001 to 1000000";
  }
  return error;
}
// exit MODEL_TIME
std::string readExit(ReadState& s, const Words& w) {
  double at = 0.0;
  std::string error = needsNumber(w, at);
  if (error.empty()) s.description.exitAt = at;
  return error;
}
// multi
std::string readMulti(ReadState& s, const Words& w) {
  if (w.size() != 1) return "'multi' takes no value";
  s.description.multiForm = true;
  return "";
}

// status STATUS [at MODEL_TIME]
std::string readStatus(ReadState& s, const Words& w) {
  std::optional<int> status = w.size() >= 2 ? parseInteger(w[1]) : std::nullopt;
  bool plain = w.size() == 2;
  bool timed = w.size() == 4 && w[2] == "at";
  std::optional<double> time = timed ? parseNumber(w[3]) : std::nullopt;
  if (!status || !(plain || (time && std::isfinite(*time)))) return "'status' needs an integer, optionally followed by 'at' and a model time";
  if (plain) {
    s.targetSchedule().initial = *status;
  } else {
    s.targetSchedule().add(*time, *status);
  }
  return "";
}

// model ID
std::string readModel(ReadState& s, const Words& w) {
  if (w.size() != 2 || w[1].size() != 3) return "'model' needs an id of three characters";
  if (s.description.findModel(w[1])) return "model '" + w[1] + "' given twice";
  s.description.models.push_back(ModelSection{w[1], {}, {}, std::nullopt, false, {}});
  s.section = static_cast<int>(s.description.models.size()) - 1;
  return "";
}

// Variables, lists and the plant live in a model of the file; a model an FMU computes has none.
std::string checkNotFmu(const ModelSection& model, std::string_view what) {
  if (model.fmu.path.empty()) return "";
  return "model '" + model.id + "' is computed by an FMU: it takes no " + std::string(what);
}

std::string checkNewName(ModelSection& model, const std::string& name) {
  if (std::string error = checkNotFmu(model, "variables or lists"); !error.empty()) return error;
  if (name.empty() || name.find('@') != std::string::npos) return "a name may not be empty or contain '@'";
  if (model.variables.count(name) || model.lists.count(name)) return "'" + name + "' declared twice";
  return "";
}

// integer NAME VALUE | real NAME VALUE | text NAME VALUE
std::string readVariable(ReadState& s, const Words& w, VarType type) {
  if (w.size() != 3) return "'" + w[0] + "' needs a name and a value";
  ModelSection& model = s.targetModel();
  if (std::string error = checkNewName(model, w[1]); !error.empty()) return error;
  Variable variable;
  variable.type = type;
  if (type == VarType::Integer) {
    std::optional<int> value = parseInteger(w[2]);
    if (!value) return "'integer' needs a whole number";
    assignItem(variable, *value);
  } else if (type == VarType::Real) {
    std::optional<double> value = parseNumber(w[2]);
    if (!value) return "'real' needs a number";
    assignItem(variable, *value);
  } else {
    assignItem(variable, w[2]);
  }
  model.variables.emplace(w[1], std::move(variable));
  return "";
}
std::string readInteger(ReadState& s, const Words& w) { return readVariable(s, w, VarType::Integer); }
std::string readReal(ReadState& s, const Words& w) { return readVariable(s, w, VarType::Real); }
std::string readText(ReadState& s, const Words& w) { return readVariable(s, w, VarType::Text); }

// list NAME {TEXT}
std::string readList(ReadState& s, const Words& w) {
  if (w.size() < 2) return "'list' needs a name";
  ModelSection& model = s.targetModel();
  if (std::string error = checkNewName(model, w[1]); !error.empty()) return error;
  model.lists.emplace(w[1], TextList(w.begin() + 2, w.end()));
  return "";
}

// reply (NAME | OPCODE) {TYPE VALUE}   TYPE -> integer | real | text
std::string readReply(ReadState& s, const Words& w) {
  if (w.size() < 2 || w.size() % 2 != 0) return "'reply' needs a message name or opcode, then pairs of type and value";
  ReplySpec reply;
  if (std::optional<int> opcode = parseInteger(w[1])) {
    if (*opcode <= 0) return "a reply opcode must be above 0";
    reply.opcode = *opcode;
  } else {
    reply.name = w[1];
  }
  for (size_t k = 2; k + 1 < w.size(); k += 2) {
    const std::string& type = w[k];
    const std::string& value = w[k + 1];
    if (type == "integer") {
      std::optional<int> number = parseInteger(value);
      if (!number) return "'" + value + "' is not a whole number";
      reply.items.emplace_back(*number);
    } else if (type == "real") {
      std::optional<double> number = parseNumber(value);
      if (!number) return "'" + value + "' is not a number";
      reply.items.emplace_back(*number);
    } else if (type == "text") {
      reply.items.emplace_back(value);
    } else {
      return "unknown item type '" + type + "' (integer, real or text)";
    }
  }
  s.description.replies.push_back(std::move(reply));
  return "";
}

// plant
std::string readPlant(ReadState& s, const Words& w) {
  if (w.size() != 1) return "'plant' takes no value";
  if (s.plantSeen) return "'plant' given twice";
  ModelSection& model = s.targetModel();
  if (std::string error = checkNotFmu(model, "plant"); !error.empty()) return error;
  for (const PlantVariableSpec& description : kPlantVariables) {
    auto it = model.variables.find(std::string(description.name));
    if (it == model.variables.end()) {
      Variable variable;
      variable.type = description.type;
      assignItem(variable, description.initial);
      model.variables.emplace(std::string(description.name), std::move(variable));
    } else if (it->second.type == VarType::Text) {
      return "plant variable '" + std::string(description.name) + "' must be a number";
    }
  }
  model.plant = true;
  s.plantSeen = true;
  return "";
}

// fmu PATH
std::string readFmu(ReadState& s, const Words& w, int line) {
  if (w.size() != 2 || w[1].empty()) return "'fmu' needs the path of an FMU";
  ModelSection& model = s.targetModel();
  if (!model.fmu.path.empty()) return "model '" + model.id + "' has an FMU already";
  if (!model.variables.empty() || !model.lists.empty() || model.plant) {
    return "model '" + model.id + "' has variables, lists or the plant: an FMU needs a model of its own";
  }
  model.fmu.path = w[1];
  model.fmu.line = line;
  return "";
}

// A line that sets up the current model's FMU with a pair of words: set NAME VALUE, rename
// FMU_NAME BUS_NAME.
std::string readFmuPair(ReadState& s, const Words& w, std::vector<std::pair<std::string, std::string>> FmuSetup::*list,
                        std::string_view needs) {
  if (w.size() != 3) return "'" + w[0] + "' needs " + std::string(needs);
  ModelSection& model = s.targetModel();
  if (model.fmu.path.empty()) return "'" + w[0] + "' belongs after the 'fmu' line of its model";
  (model.fmu.*list).emplace_back(w[1], w[2]);
  return "";
}
std::string readSet(ReadState& s, const Words& w) {
  return readFmuPair(s, w, &FmuSetup::sets, "a variable name and a value");
}
std::string readRename(ReadState& s, const Words& w) {
  return readFmuPair(s, w, &FmuSetup::renames, "the FMU's name of a variable and the name to serve it under");
}

struct Keyword {
  std::string_view word;
  Handler handler;
};
constexpr Keyword kKeywords[] = {
    {"speed", readSpeed},     {"start", readStart}, {"push", readPush},       {"exit", readExit},
    {"multi", readMulti},     {"status", readStatus}, {"model", readModel},   {"integer", readInteger},
    {"real", readReal},       {"text", readText},   {"list", readList},       {"reply", readReply},
    {"plant", readPlant},     {"step", readStep},   {"set", readSet},         {"rename", readRename},
};

std::string readLine(ReadState& state, std::string_view line, int lineNumber) {
  Words words;
  if (!splitWords(line, words)) return "quote not closed";
  if (words.empty()) return "";
  if (words[0] == "fmu") return readFmu(state, words, lineNumber);
  for (const Keyword& keyword : kKeywords) {
    if (keyword.word == words[0]) return keyword.handler(state, words);
  }
  return "unknown keyword '" + words[0] + "'";
}

}  // namespace

ModelParseResult parseModelText(std::string_view text) {
  ReadState state;
  int lineNumber = 0;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    ++lineNumber;
    std::string error = readLine(state, text.substr(pos, end - pos), lineNumber);
    if (!error.empty()) return {std::nullopt, std::to_string(lineNumber) + ": " + error};
    pos = end + 1;
  }
  if (state.description.models.empty()) {
    state.targetModel();  // a file without variables still has its one model
  }
  return {std::move(state.description), ""};
}

ModelParseResult loadModelFile(const std::string& path) {
  const std::optional<std::string> text = readWholeFile(path);
  if (!text) return {std::nullopt, path + ": cannot be read"};
  ModelParseResult result = parseModelText(*text);
  if (!result.description) {
    result.error = path + ":" + result.error;
    return result;
  }
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return result;
  for (ModelSection& model : result.description->models) {
    if (!model.fmu.path.empty() && model.fmu.path.front() != '/') {
      model.fmu.path = path.substr(0, slash + 1) + model.fmu.path;
    }
  }
  return result;
}

}  // namespace zup
