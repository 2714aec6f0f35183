// platform/signal_pipe.h: SIGINT, SIGTERM and SIGHUP turned into input on a pipe that the event loop watches.
#pragma once

namespace zup {

// Owns the pipe and the handlers. At most one lives at a time: the handler writes to the
// process-wide write end that it sets up.
class SignalPipe {
 public:
  SignalPipe() = default;
  ~SignalPipe();
  SignalPipe(const SignalPipe&) = delete;
  SignalPipe& operator=(const SignalPipe&) = delete;

  // Makes the pipe and installs the handlers; false when the pipe cannot be made.
  bool open();
  int readFd() const { return readFd_; }

  // The signal number written by the handler, or 0 when none is waiting.
  int take();

 private:
  int readFd_ = -1;
  int writeFd_ = -1;
};

}  // namespace zup
