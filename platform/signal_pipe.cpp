// platform/signal_pipe.cpp: the self-pipe for the signals that end a program in order.
#include "platform/signal_pipe.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace zup {

namespace {

// Interrupt from the terminal, a polite kill, and the terminal going away.
constexpr int kWatchedSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Write end for the handler; -1 while no SignalPipe is open.
volatile sig_atomic_t signalWriteFd = -1;

void onSignal(int signalNumber) {
  int fd = signalWriteFd;
  if (fd < 0) return;
  unsigned char byte = static_cast<unsigned char>(signalNumber);
  ssize_t written = ::write(fd, &byte, 1);  // a full pipe drops the byte; one is enough to wake us
  (void)written;
}

void setHandler(int signalNumber, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signalNumber, &action, nullptr);
}

}  // namespace

bool SignalPipe::open() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  readFd_ = fds[0];
  writeFd_ = fds[1];
  signalWriteFd = writeFd_;
  for (int signalNumber : kWatchedSignals) setHandler(signalNumber, onSignal);
  return true;
}

int SignalPipe::take() {
  unsigned char byte = 0;
  if (readFd_ < 0 || ::read(readFd_, &byte, 1) != 1) return 0;
  return byte;
}

SignalPipe::~SignalPipe() {
  if (readFd_ < 0) return;
  for (int signalNumber : kWatchedSignals) setHandler(signalNumber, SIG_DFL);
  signalWriteFd = -1;
  ::close(readFd_);
  ::close(writeFd_);
}

}  // namespace zup
