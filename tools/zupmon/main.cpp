// tools/zupmon/main.cpp: zupmon, the operator monitor: shows what a run sends, journals it, and can stop the run.
#include <csignal>
#include <iostream>

#include "platform/event_loop.h"
#include "platform/msg_port.h"
#include "platform/process.h"
#include "platform/signal_pipe.h"
#include "tools/common/bus_link.h"
#include "tools/common/journal.h"
#include "tools/zupmon/mon_options.h"
#include "tools/zupmon/monitor.h"

namespace zup {

namespace {

constexpr int kTickMs = 10;
constexpr int kSchedulerMask = 0;  // messages from peers of every class
constexpr int kFlushBeforeExitMs = 200;  // lets a stop message leave before the connection closes

// The running monitor process. The bus hands messages to a plain function, which finds it here.
struct MonProcess {
  MonOptions options;
  Monitor monitor{StopRule{}, false};
  Journal journal;
  bool quitting = false;
};
MonProcess* monProcess = nullptr;

void quitSoon() {
  if (monProcess->quitting) return;
  monProcess->quitting = true;
  vyxAddTimeout(kFlushBeforeExitMs, vyxQuitLoop);
}

void show(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) std::cout << line << '\n';
  std::cout.flush();
}

// Sends opcode 514 to every run heard from that has not ended.
void stopRuns(const char* why) {
  Monitor& monitor = monProcess->monitor;
  for (int run : monitor.runs()) {
    zelqMsgPort out;
    out.write(run, kOpStop, "   ");
    std::cout << "zupmon: stop sent (" << why << ")" << std::endl;
  }
  monitor.markStopped();
  if (monProcess->options.once) quitSoon();
}

void act(const MonitorOutcome& outcome) {
  show(outcome.lines);
  if (outcome.stop) stopRuns("stop rule");
  if (outcome.runEnded && monProcess->options.once) quitSoon();
}

void onMessage(int opcode, zelqMsgPort* port) {
  if (!monProcess || !port) return;
  double wall = wallClockSeconds();
  Message message = readMessage(opcode, *port);
  monProcess->journal.write(message, wall);
  act(monProcess->monitor.handle(message, wall));
}

void tick() {
  zelqScheduler(kSchedulerMask);
  act(monProcess->monitor.tick(wallClockSeconds()));
  vyxAddTimeout(kTickMs, tick);
}

// Ctrl-C stops the runs (unless -nostop) and ends zupmon; SIGTERM only ends it.
void onSignal(int signalNumber) {
  if (signalNumber == SIGINT && monProcess->options.stopOnInterrupt && !monProcess->monitor.runs().empty() &&
      !monProcess->monitor.stopped()) {
    stopRuns("interrupt");
  }
  quitSoon();
}

int run(int argc, char** argv) {
  std::vector<std::string> args = argumentVector(argc, argv);
  MonOptionsResult read = readMonOptions(args);
  if (read.help) {
    std::cout << monUsage();
    return 0;
  }
  if (!read.error.empty()) {
    std::cerr << "zupmon: " << read.error << "\n" << monUsage();
    return 2;
  }
  MonProcess process;
  process.options = read.options;
  process.monitor = Monitor(read.options.stopRule, read.options.verbose);
  if (!process.options.journalFile.empty() && !process.journal.open(process.options.journalFile, "zupmon")) {
    std::cerr << "zupmon: cannot write the journal " << process.options.journalFile << std::endl;
    return 1;
  }

  vyxInitialize("zupmon", nullptr, 0, 0);
  int ownClass = process.options.receiver ? kClassInstance : kClassOperator;
  zelqMsgPort appPort(args, ownClass, 1, 0, 1);
  if (!zelqConnected()) {
    std::cerr << "zupmon: no message bus reachable" << std::endl;
    return 1;
  }
  SignalPipe signals;
  if (!signals.open()) {
    std::cerr << "zupmon: cannot watch for signals" << std::endl;
    return 1;
  }
  vyxWatchInput(signals.readFd(), [&signals] {
    if (int signalNumber = signals.take()) onSignal(signalNumber);
  });

  monProcess = &process;
  zelqRegisterNonReply(onMessage);
  vyxAddTimeout(kTickMs, tick);
  std::cout << "zupmon: listening as the " << (process.options.receiver ? "instance receiver" : "operator interface")
            << std::endl;
  vyxMainLoop();

  vyxUnwatchInput(signals.readFd());
  monProcess = nullptr;  // a message handled after this point is dropped
  // appPort's destructor takes our presence off the bus. A journal that lost lines fails the run.
  return process.journal.failed() ? 1 : 0;
}

}  // namespace

}  // namespace zup

int main(int argc, char** argv) {
  zup::guardProcess("zupmon: out of memory");
  return zup::run(argc, argv);
}
