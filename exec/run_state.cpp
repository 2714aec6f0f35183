// exec/run_state.cpp: the run's record and the process exits shared by the run loop and the event scheduler.
#include "exec/run_state.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace zup {

ExecState& execState() {
  static ExecState state;
  return state;
}

void resetExecState() { execState() = ExecState{}; }

void closeLogStream() {
  std::unique_ptr<std::ofstream>& log = execState().logStream;
  if (!log) return;
  log->close();
  log.reset();
}

void endProcess(int exitCode) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  if (std::function<void()> hook = std::move(execState().beforeExit)) hook();
  std::exit(exitCode);
}

void abortRun() {
  std::cout << "Aborting!" << std::endl;
  closeLogStream();
  endProcess(1);
}

}  // namespace zup
