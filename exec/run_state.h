// exec/run_state.h: the run's process-wide record (log file, kept arguments, wait flags) and the ways out of the process.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace zup {

// Set for the runs that a run with a log starts (execute): their -log appends to the file.
inline constexpr char kLogAppendVariable[] = "ZUP_LOG_APPEND";

// What statement execution keeps for the whole run.
struct ExecState {
  std::unique_ptr<OutputFile> logStream;     // the -log file, opened at run start; none without -log
  bool outputLost = false;                   // the log could not be opened, or a log or console write failed
  bool startFailed = false;                  // an execute could not start its program
  std::vector<std::string> args;             // the kept argument vector: "zup", the options, the source name last
  bool everyPending = false;                 // an every statement waits for its model-time timer
  bool interpreterBusy = false;              // a statement sequence runs: no event block may start
  std::function<void()> beforeExit;          // releases what must go before static destruction (the bus port)
};

ExecState& execState();

// Closes the log file and forgets the arguments and flags (tests).
void resetExecState();

// Opens `name` as the log: emptied first, unless ZUP_LOG_APPEND is set and not empty (a run
// started by execute), then appended to. Sets ZUP_LOG_APPEND for the runs this one starts, so that
// they add to the file rather than empty it. False when it cannot be opened (outputLost is set).
bool openLogStream(const std::string& name);

// Writes `text` to the log if one is open; a failed write sets outputLost (and is reported once).
void writeLog(std::string_view text);

// Closes the log file if one is open.
void closeLogStream();

// Ends the process with `exitCode`: flushes the standard streams, runs beforeExit, exits. A run
// that lost output (outputLost, or a failed console) ends with 1 where it would have ended with 0.
[[noreturn]] void endProcess(int exitCode);

// The end of a run whose statement gave Abort: "Aborting!" on standard output, the log file
// closed, exit code 1.
[[noreturn]] void abortRun();

}  // namespace zup
