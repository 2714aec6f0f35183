// app/app_state.h: the settings and objects that start-up makes and keeps for the rest of the run.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/msg_port.h"
#include "platform/signal_pipe.h"

namespace zup {

// Three characters and a terminating zero.
using ModelId = std::array<char, 4>;

// Settings read from the command line, written only during start-up.
struct StartupSettings {
  bool parseOnly = false;                  // -parse: stop after the compilation
  bool notifyParseStatus = false;          // -npstatus: report the compile result to the operator interface
  bool operatorLink = true;                // -nomm turns it off: no log-on to the operator interface
  bool instanceLink = false;               // -instance with a value beginning "kovo:" (any case)
  std::optional<std::string> logFileName;  // -log: the file that receives every message text
  ModelId defaultModelId = {' ', ' ', ' ', '\0'};  // -mid: model id of names written without a prefix
  std::optional<double> resumeSeconds;     // -resume: how long a lost simulator is waited for
  bool warn = false;                       // -warn: compile-time warnings on standard error
  bool check = false;                      // -check: type every model variable against the simulator, run nothing
  bool strict = false;                     // -strict: no statement runs until every model variable is known

  bool operator==(const StartupSettings&) const = default;
};

// The application shell's process-wide record.
struct AppState {
  StartupSettings settings;
  std::vector<std::string> args;         // argument 0 "zup", the source name last (after the ".zuf" rewrite)
  std::unique_ptr<zelqMsgPort> appPort;  // registers the process on the bus; lives until the process ends
  std::string sourceName;                // the script compiled (the converter's output for a ".zuf" file)
  std::unique_ptr<SignalPipe> signals;   // SIGINT, SIGTERM and SIGHUP during the run; none before it starts
};

AppState& appState();

// Puts the record back to its state before start-up (tests).
void resetAppState();

}  // namespace zup
