// exec/run_state.h: the run's process-wide record (log file, kept arguments, wait flags) and the ways out of the process.
#pragma once

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zup {

// What statement execution keeps for the whole run.
struct ExecState {
  std::unique_ptr<std::ofstream> logStream;  // the -log file, opened at run start; none without -log
  std::vector<std::string> args;             // the kept argument vector: "zup", the options, the source name last
  bool everyPending = false;                 // an every statement waits for its model-time timer
  bool interpreterBusy = false;              // a statement sequence runs: no event block may start
  std::function<void()> beforeExit;          // releases what must go before static destruction (the bus port)
};

ExecState& execState();

// Closes the log file and forgets the arguments and flags (tests).
void resetExecState();

// Closes the log file if one is open.
void closeLogStream();

// Ends the process with `exitCode`: flushes the standard streams, runs beforeExit, exits.
[[noreturn]] void endProcess(int exitCode);

// The end of a run whose statement gave Abort: "Aborting!" on standard output, the log file
// closed, exit code 1.
[[noreturn]] void abortRun();

}  // namespace zup
