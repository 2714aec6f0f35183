// tools/zupmon/web_feed.cpp: the web console's events and the state a newly connected page starts from.
#include "tools/zupmon/web_feed.h"

#include <algorithm>
#include <cctype>

#include "platform/number_text.h"
#include "tools/common/json_text.h"
#include "tools/common/tool_options.h"
#include "tools/zupmon/monitor.h"

namespace zup {

namespace {

using nlohmann::json;

constexpr size_t kMaxRecords = 5000;  // rows kept for pages that connect later

int intAt(const Message& m, size_t index) {
  const int* value = index < m.items.size() ? std::get_if<int>(&m.items[index]) : nullptr;
  return value ? *value : 0;
}

std::string textAt(const Message& m, size_t index) {
  const std::string* value = index < m.items.size() ? std::get_if<std::string>(&m.items[index]) : nullptr;
  return value ? *value : "";
}

std::string trimmed(std::string_view text) {
  size_t first = text.find_first_not_of(" \t");
  size_t last = text.find_last_not_of(" \t");
  return first == std::string_view::npos ? "" : std::string(text.substr(first, last - first + 1));
}

// The arguments of "ramp(a, b, c, d)" on a script line, split at the commas outside brackets;
// nothing when the line is not a ramp.
std::vector<std::string> rampArguments(const std::string& line) {
  std::string text = trimmed(line);
  std::string lower = text.substr(0, 4);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  size_t open = text.find('(');
  if (lower != "ramp" || open == std::string::npos || trimmed(text.substr(4, open - 4)) != "") return {};
  std::vector<std::string> arguments(1);
  int depth = 0;
  for (size_t i = open + 1; i < text.size(); ++i) {
    char c = text[i];
    if ((c == '(' || c == '{') && ++depth) {
    } else if ((c == ')' || c == '}') && depth-- == 0) {
      break;
    } else if (c == ',' && depth == 0) {
      arguments.emplace_back();
      continue;
    }
    arguments.back() += c;
  }
  for (std::string& argument : arguments) argument = trimmed(argument);
  return arguments;
}

// Whether a script line is an `abort` statement: after it zup prints "Aborting!" and ends.
bool isAbortLine(const std::string& line) {
  std::string text = trimmed(line);
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  if (text.compare(0, 5, "abort") != 0) return false;
  return text.size() == 5 || !(std::isalnum(static_cast<unsigned char>(text[5])) || text[5] == '_');
}

}  // namespace

WebFeed::WebFeed() : precision_(messagePrecision()) {}

json WebFeed::numberText(const json& value) const {
  if (value.is_number_float()) return realText(value.get<double>(), precision_);
  if (value.is_number()) return value.dump();
  return value;  // a text as it is, null for no value
}

void WebFeed::emit(json event, bool logEvent, bool trace) {
  if (logEvent) {
    log_.push_back(event);
    if (log_.size() > kSnapshotLog) log_.pop_front();
  }
  if (trace && pendingTraces_ >= kMaxLogEventsPerBatch) {
    ++dropped_;
    return;
  }
  pendingTraces_ += trace;
  pending_.push_back(std::move(event));
}

std::string WebFeed::rampVariable(int run, int line) const {
  auto found = runs_.find(run);
  if (found == runs_.end()) return "";
  auto text = found->second.lines.find(line);
  if (text == found->second.lines.end()) return "";
  std::vector<std::string> arguments = rampArguments(text->second);
  if (arguments.empty() || arguments[0].size() < 3 || arguments[0].front() != '{' || arguments[0].back() != '}') {
    return "";
  }
  return arguments[0].substr(1, arguments[0].size() - 2);
}

// Step count, and the share of the ramp's duration gone by when its duration is a plain number.
void WebFeed::rampProgress(Run& run, const Message& m, json& event) {
  int line = intAt(m, 0);
  int state = intAt(m, 1);
  if (state == 1) {
    run.rampStart[line] = m.msgTime;
    run.rampSteps[line] = 0;
  } else {
    ++run.rampSteps[line];
  }
  event["step"] = run.rampSteps[line];
  std::vector<std::string> arguments = rampArguments(run.lines[line]);
  std::optional<double> duration = arguments.size() >= 3 ? parseNumber(arguments[2]) : std::nullopt;
  if (state == 3) {
    event["progress"] = 1.0;
  } else if (duration && *duration > 0.0) {
    event["progress"] = std::clamp((m.msgTime - run.rampStart[line]) / *duration, 0.0, 1.0);
  }
}

void WebFeed::handle(const Message& m) {
  int id = m.sender;
  Run& run = runs_[id];
  // A run that zupmon meets after its script transfer still counts from its first report.
  if (run.outcome.empty() && m.opcode != kOpScriptStart && m.opcode != kOpEventCheck) run.outcome = "running";
  json event = {{"run", id}};
  switch (m.opcode) {
    case kOpScriptStart:
      run = Run{};
      return;
    case kOpScriptName:
      run.name = textAt(m, 0);
      return;
    case kOpScriptLine:
      run.lines[intAt(m, 0)] = textAt(m, 1);
      return;
    case kOpScriptEnd:
      run.outcome = "running";
      event = runJson(id, run);
      event["t"] = "script";
      return emit(std::move(event), false);
    case kOpRunStart:
      run.modelTime = m.msgTime;
      event.update({{"t", "start"}, {"time", m.msgTime}});
      return emit(std::move(event), true);
    case kOpLineTrace: {
      int line = intAt(m, 0);
      run.currentLine = line;
      run.modelTime = m.msgTime;
      if (run.pendingEvents.erase(line)) emit({{"t", "fired"}, {"run", id}, {"line", line}}, true);
      event.update({{"t", "line"}, {"line", line}, {"time", m.msgTime}});
      return emit(std::move(event), true, true);
    }
    case kOpEventRegistered:
      run.pendingEvents.insert(intAt(m, 0));
      event.update({{"t", "event"}, {"line", intAt(m, 0)}});
      return emit(std::move(event), true);
    case kOpRampProgress:
      run.modelTime = m.msgTime;
      event.update({{"t", "ramp"}, {"line", intAt(m, 0)}, {"state", intAt(m, 1)}, {"time", m.msgTime}});
      rampProgress(run, m, event);
      return emit(std::move(event), true);
    case kOpMessageText: {
      std::string text = textAt(m, 0);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      event.update({{"t", "message"}, {"text", text}});
      // Messages to the instance receiver carry no model time: no stamp rather than 0.
      if (m.msgTime != 0.0) {
        event["time"] = m.msgTime;
        run.modelTime = m.msgTime;
      }
      return emit(std::move(event), true);
    }
    case kOpActionText:
      event.update({{"t", "action"}, {"text", textAt(m, 0)}});
      return emit(std::move(event), true);
    case kOpParseResult:
      event.update({{"t", "parse"}, {"text", textAt(m, 0) + ": " + textAt(m, 2)}});
      return emit(std::move(event), true);
    case kOpRunDone:
      run.modelTime = m.msgTime;
      return endRun(id, run, "done", "script done");
  }
  if (run.outcome.empty()) runs_.erase(id);  // nothing of a run heard yet
}

void WebFeed::endRun(int id, Run& run, const std::string& outcome, const std::string& reason) {
  run.outcome = outcome;
  run.reason = reason;
  run.pendingEvents.clear();
  emit({{"t", "done"}, {"run", id}, {"time", run.modelTime}, {"outcome", outcome}, {"reason", reason}}, true);
}

void WebFeed::stopSent(int id) {
  auto found = runs_.find(id);
  if (found == runs_.end() || found->second.outcome != "running") return;
  endRun(id, found->second, "stop sent", "stop sent by zupmon");
}

// From the last thing heard of the run: zup answers the stop and an `abort` with fixed words.
std::pair<std::string, std::string> WebFeed::leftEnding(const Run& run) const {
  std::string line = std::to_string(run.currentLine);
  if (run.outcome == "stop sent") return {"stopped", "zup: Execution stopped - aborting!"};
  auto text = run.lines.find(run.currentLine);
  if (text != run.lines.end() && isAbortLine(text->second)) return {"aborted", "Aborting! (abort at line " + line + ")"};
  return {"ended without done",
          "left the bus after line " + line +
              " without reporting done: its simulator went away or its process ended (zup's standard error says why)"};
}

void WebFeed::runLeft(int id) {
  auto found = runs_.find(id);
  // A log-off and the presence leaving both report the end; only the first one counts.
  if (found == runs_.end() || (found->second.outcome != "running" && found->second.outcome != "stop sent")) return;
  auto [outcome, reason] = leftEnding(found->second);
  endRun(id, found->second, outcome, reason);
}

void WebFeed::status(double modelTime, int modelStatus) {
  status_ = {{"t", "status"}, {"time", modelTime}, {"status", modelStatus}};
  emit(status_, false);
}

void WebFeed::rampValue(int run, int line, const std::string& name, const json& value, double modelTime) {
  // Stamped with the run's own clock when the answer came, so the run's log stays in time order.
  auto found = runs_.find(run);
  double time = found == runs_.end() ? modelTime : std::max(modelTime, found->second.modelTime);
  emit({{"t", "ramp-value"}, {"run", run}, {"line", line}, {"name", name}, {"value", value},
        {"text", numberText(value)}, {"time", time}},
       true);
}

void WebFeed::record(double modelTime, int modelStatus, const json& values) {
  json texts = json::object();
  for (const auto& [name, value] : values.items()) texts[name] = numberText(value);
  json row = {{"t", "record"}, {"time", modelTime}, {"status", modelStatus}, {"values", values}, {"texts", texts}};
  records_.push_back(row);
  if (records_.size() > kMaxRecords) records_.erase(records_.begin());
  emit(std::move(row), false);
}

void WebFeed::note(const std::string& text) { emit({{"t", "note"}, {"text", text}}, true); }

json WebFeed::runJson(int id, const Run& run) const {
  json lines = json::array();
  int expected = 1;
  for (const auto& [number, text] : run.lines) {
    // Line numbers run from 1 without gaps; a gap (lost message) is kept as empty lines.
    for (; expected < number; ++expected) lines.push_back("");
    lines.push_back(text);
    expected = number + 1;
  }
  json pending = json::array();
  for (int line : run.pendingEvents) pending.push_back(line);
  return {{"run", id},   {"name", run.name},         {"lines", lines},         {"line", run.currentLine},
          {"time", run.modelTime}, {"outcome", run.outcome}, {"reason", run.reason}, {"pending", pending}};
}

std::string WebFeed::takeBatch(double wallSeconds) {
  if (pending_.empty() && dropped_ == 0) return "";
  json batch = {{"events", std::move(pending_)}, {"dropped", dropped_}, {"sent", wallSeconds}};
  pending_.clear();
  pendingTraces_ = 0;
  dropped_ = 0;
  return dumpJson(batch);
}

std::string WebFeed::snapshot() const {
  json runs = json::array();
  for (const auto& [id, run] : runs_) {
    if (!run.outcome.empty()) runs.push_back(runJson(id, run));
  }
  json log = json::array();
  for (const json& event : log_) log.push_back(event);
  return dumpJson({{"snapshot", {{"runs", runs}, {"log", log}, {"status", status_}, {"records", records_}}}});
}

}  // namespace zup
