// tools/zupmon/monitor.cpp: how each message of a run is shown, and when the monitor stops the run.
#include "tools/zupmon/monitor.h"

#include <algorithm>
#include <cstdio>

namespace zup {

namespace {

int intAt(const Message& m, size_t index, int fallback = 0) {
  if (index >= m.items.size()) return fallback;
  const int* value = std::get_if<int>(&m.items[index]);
  return value ? *value : fallback;
}

std::string textAt(const Message& m, size_t index) {
  if (index >= m.items.size()) return "";
  const std::string* value = std::get_if<std::string>(&m.items[index]);
  return value ? *value : "";
}

// The time column: model time for the messages that carry it, blanks for the others.
std::string timeColumn(const Message& m, bool stamped) {
  char buffer[32];
  if (stamped) {
    std::snprintf(buffer, sizeof buffer, "%10.3f  ", m.msgTime);
  } else {
    std::snprintf(buffer, sizeof buffer, "%10s  ", "");
  }
  return buffer;
}

std::string withoutLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

const char* rampState(int state) {
  switch (state) {
    case 1: return "started";
    case 2: return "step";
    case 3: return "done";
  }
  return "state ?";
}

}  // namespace

std::string describeItems(const std::vector<Item>& items) {
  std::string out;
  for (const Item& item : items) {
    if (!out.empty()) out += ", ";
    if (const int* i = std::get_if<int>(&item)) {
      out += std::to_string(*i);
    } else if (const double* r = std::get_if<double>(&item)) {
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%g", *r);
      out += buffer;
    } else if (const std::string* s = std::get_if<std::string>(&item)) {
      out += "\"" + *s + "\"";
    } else {
      const TextList& texts = std::get<TextList>(item);
      out += "[";
      for (size_t k = 0; k < texts.size(); ++k) out += (k ? ", " : "") + texts[k];
      out += "]";
    }
  }
  return out;
}

void Monitor::noteRun(int sender) {
  if (std::find(runs_.begin(), runs_.end(), sender) == runs_.end()) runs_.push_back(sender);
}

std::string Monitor::describeLine(const Message& m) {
  int line = intAt(m, 0, -1);
  std::string out = "line " + std::to_string(line);
  const Script& script = scripts_[m.sender];
  auto it = script.lines.find(line);
  if (it != script.lines.end()) out += ": " + it->second;
  return out;
}

// The shown line for one message, by opcode; nothing for the ones not shown.
std::optional<std::string> Monitor::describe(const Message& m) {
  Script& script = scripts_[m.sender];
  switch (m.opcode) {
    case kOpScriptTransfer:
      script = Script{};
      return timeColumn(m, false) + "script transfer";
    case kOpScriptName:
      script.name = textAt(m, 0);
      return timeColumn(m, false) + "script " + script.name;
    case kOpScriptLine: {
      int line = intAt(m, 0);
      script.lines[line] = textAt(m, 1);
      char number[16];
      std::snprintf(number, sizeof number, "%5d | ", line);
      return timeColumn(m, false) + number + script.lines[line];
    }
    case kOpScriptEnd:
      return timeColumn(m, false) + "end of script (" + std::to_string(script.lines.size()) + " lines)";
    case kOpRunStart:
      return timeColumn(m, true) + "run started";
    case kOpLineTrace:
      return timeColumn(m, true) + describeLine(m);
    case kOpEventRegistered:
      return timeColumn(m, false) + "event registered: " + describeLine(m);
    case kOpEventCheck:
      if (!verbose_) return std::nullopt;
      return timeColumn(m, false) + "event check done";
    case kOpRampProgress:
      return timeColumn(m, true) + "ramp at line " + std::to_string(intAt(m, 0)) + " " + rampState(intAt(m, 1));
    case kOpMessage:
      return timeColumn(m, m.msgTime != 0.0) + "message: " + withoutLineEnd(textAt(m, 0));
    case kOpAction:
      return timeColumn(m, false) + "action: " + textAt(m, 0);
    case kOpRunDone:
      return timeColumn(m, true) + "script done";
    case kOpParseResult:
      return timeColumn(m, false) + "parse " + textAt(m, 0) + ": " + withoutLineEnd(textAt(m, 2));
  }
  return timeColumn(m, m.msgTime != 0.0) + "opcode " + std::to_string(m.opcode) + " [" + describeItems(m.items) + "]";
}

bool Monitor::stopRuleHolds(const Message& m) const {
  if (rule_.onOpcode && m.opcode == *rule_.onOpcode) return true;
  auto traced = linesTraced_.find(m.sender);
  return rule_.afterLines && traced != linesTraced_.end() && traced->second >= *rule_.afterLines;
}

MonitorOutcome Monitor::handle(const Message& m, double wallSeconds) {
  MonitorOutcome outcome;
  if (!firstMessageWall_) firstMessageWall_ = wallSeconds;
  if (std::optional<std::string> line = describe(m)) outcome.lines.push_back(std::move(*line));
  // Only runs (zup's class) make runs and count for the stop rules, each on its own lines; what
  // other clients send is shown and nothing more.
  if (m.senderClass != kClassZupRun) {
    MonitorOutcome timed = tick(wallSeconds);
    outcome.stop = timed.stop;
    return outcome;
  }
  if (m.opcode == kOpLineTrace) ++linesTraced_[m.sender];
  if (m.opcode == kOpRunDone) {
    runs_.erase(std::remove(runs_.begin(), runs_.end(), m.sender), runs_.end());
    outcome.runEnded = true;
  } else {
    noteRun(m.sender);
  }
  if (!stopped_ && !runs_.empty() && stopRuleHolds(m)) outcome.stop = true;
  MonitorOutcome timed = tick(wallSeconds);
  outcome.stop = outcome.stop || timed.stop;
  return outcome;
}

MonitorOutcome Monitor::tick(double wallSeconds) {
  MonitorOutcome outcome;
  if (!stopped_ && !runs_.empty() && rule_.afterSeconds && firstMessageWall_ &&
      wallSeconds - *firstMessageWall_ >= *rule_.afterSeconds) {
    outcome.stop = true;
  }
  return outcome;
}

}  // namespace zup
