// exec/run_state.cpp: the run's record and the process exits shared by the run loop and the event scheduler.
#include "exec/run_state.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "platform/console.h"

namespace zup {

ExecState& execState() {
  static ExecState state;
  return state;
}

void resetExecState() { execState() = ExecState{}; }

bool openLogStream(const std::string& name) {
  ExecState& state = execState();
  const char* append = std::getenv(kLogAppendVariable);
  const OutputFile::Mode mode = append != nullptr && *append != '\0' ? OutputFile::Mode::Append : OutputFile::Mode::Replace;
  auto log = std::make_unique<OutputFile>();
  if (!log->open(name, mode, "zup: cannot write the log")) {
    state.outputLost = true;
    return false;
  }
  // Every message goes to the end of the file in one write, so the runs never overwrite each other.
  setenv(kLogAppendVariable, "1", 1);
  state.logStream = std::move(log);
  return true;
}

void writeLog(std::string_view text) {
  OutputFile* log = execState().logStream.get();
  if (log != nullptr && !log->write(text)) execState().outputLost = true;
}

void closeLogStream() {
  ExecState& state = execState();
  if (!state.logStream) return;
  state.logStream->close();
  if (state.logStream->failed()) state.outputLost = true;
  state.logStream.reset();
}

void endProcess(int exitCode) {
  const ExecState& state = execState();
  if (exitCode == 0 && (state.outputLost || state.startFailed || vyxConsoleFailed())) exitCode = 1;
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
