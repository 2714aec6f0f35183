// tools/zupmon/web_feed.h: what the web console shows, as JSON events built from the messages of the runs.
#pragma once

#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/common/message.h"

namespace zup {

// Builds the console's events from the messages zupmon receives, and keeps the state a page that
// connects later needs (scripts, where each run is, its recent log). Free of the bus and of HTTP.
//
// Events (JSON objects, each with "t" for its kind and "run" for the sender's address):
//   script {name, lines}   start {time}   line {line, time}   event {line}   fired {line}
//   ramp {line, state, time, step, progress?}   ramp-value {line, name, value, text, time}
//   message {text, time?}   action {text}   parse {text}   done {time, outcome, reason}: the
//   outcome is "done" (513), "stop sent", "stopped" (gone after the stop), "aborted" (gone right
//   after its trace of an `abort` line) or "ended without done" (gone without any of these: a lost
//   simulator, a killed process); the reason says it in zup's words where zupmon can know them
//   status {time, status} (no run)   record {time, status, values, texts} (no run)   note {text}
// A number meant to be read comes with its text as zup's message command would print it.
class WebFeed {
 public:
  WebFeed();

  // At most this many line traces go into one batch; the rest are only counted ("dropped"), so a
  // run tracing thousands of lines a second cannot swamp a page. Every other event always goes.
  static constexpr size_t kMaxLogEventsPerBatch = 200;
  static constexpr size_t kSnapshotLog = 300;  // log events a newly connected page gets

  void handle(const Message& message);
  // A run was sent the stop message.
  void stopSent(int id);
  // A run logged off or its process ended (its presence left the bus).
  void runLeft(int id);
  // Model time and status from the simulator.
  void status(double modelTime, int modelStatus);
  // A ramp's variable as read after a step.
  void rampValue(int run, int line, const std::string& name, const nlohmann::json& value, double modelTime);
  // One row of the recording: model time, status, and each variable's value (null: none).
  void record(double modelTime, int modelStatus, const nlohmann::json& values);
  void note(const std::string& text);

  // The model variable a ramp at `line` of `run` writes ("" when the line is not a ramp of one).
  std::string rampVariable(int run, int line) const;

  // Takes the events since the last call as one batch: {"events":[...], "dropped":N}; empty when
  // nothing happened.
  std::string takeBatch(double wallSeconds);
  // Everything a page needs to start from: {"snapshot":{runs, log, status, records}}.
  std::string snapshot() const;

 private:
  struct Run {
    std::string name;
    std::map<int, std::string> lines;
    std::set<int> pendingEvents;
    std::map<int, double> rampStart;  // line -> model time of the ramp's start
    std::map<int, int> rampSteps;     // line -> steps written
    int currentLine = 0;
    double modelTime = 0.0;
    std::string outcome;  // "running", "done", "stop sent", then "stopped", "aborted" or "ended without done"
    std::string reason;   // how it ended, for the page
  };

  // `logEvent`: kept for the snapshot's log; `trace`: a line trace, which may be dropped.
  void emit(nlohmann::json event, bool logEvent, bool trace = false);
  nlohmann::json runJson(int id, const Run& run) const;
  void rampProgress(Run& run, const Message& message, nlohmann::json& event);
  // The run is over (or told to stop): its pending event blocks will never run.
  void endRun(int id, Run& run, const std::string& outcome, const std::string& reason);
  // The outcome and reason of a run that left the bus without reporting done.
  std::pair<std::string, std::string> leftEnding(const Run& run) const;
  // A shown number's text: a real as zup's message prints it, an integer in decimal; texts and
  // null as they are.
  nlohmann::json numberText(const nlohmann::json& value) const;

  std::map<int, Run> runs_;
  std::vector<nlohmann::json> pending_;
  size_t pendingTraces_ = 0;
  size_t dropped_ = 0;
  std::deque<nlohmann::json> log_;  // the last kSnapshotLog log events
  nlohmann::json status_;
  int precision_ = 8;        // significant digits of a shown real, as zup's message prints them
  std::vector<nlohmann::json> records_;
};

}  // namespace zup
