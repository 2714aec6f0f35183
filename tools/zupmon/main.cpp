// tools/zupmon/main.cpp: zupmon, the operator monitor: shows what a run sends, journals it, and can stop the run.
#include <csignal>
#include <iostream>
#include <memory>
#include <utility>

#include "platform/event_loop.h"
#include "platform/msg_port.h"
#include "platform/process.h"
#include "platform/signal_pipe.h"
#include "tools/common/bus_link.h"
#include "tools/common/fair_inbox.h"
#include "tools/common/tool_options.h"
#include "tools/common/journal.h"
#include "tools/common/json_text.h"
#include "tools/common/terminal_text.h"
#include "tools/zupmon/model_sampler.h"
#include "tools/zupmon/mon_options.h"
#include "tools/zupmon/monitor.h"
#include "tools/zupmon/sniffer.h"
#include "tools/zupmon/web_console.h"

namespace zup {

namespace {

constexpr int kTickMs = 10;
constexpr int kSchedulerMask = 0;  // messages from peers of every class
constexpr int kFlushBeforeExitMs = 200;  // lets a stop message leave before the connection closes
constexpr int kStatusPollMs = 100;       // model time and status for the web console and the recording

// The running monitor process. The bus hands messages to a plain function, which finds it here.
struct MonProcess {
  MonOptions options;
  Monitor monitor{StopRule{}, false};
  Journal journal;
  ModelSampler sampler;
  std::unique_ptr<WebConsole> web;  // with -web
  std::unique_ptr<Recorder> recorder;  // with -record
  std::vector<int> leftRuns;  // runs that left the bus, told to the page once their last messages are in
  std::unique_ptr<FairInbox> inbox;  // messages wait here per sender and are handled in turn
  bool quitting = false;
};
MonProcess* monProcess = nullptr;

void quitSoon() {
  if (monProcess->quitting) return;
  monProcess->quitting = true;
  vyxAddTimeout(kFlushBeforeExitMs, vyxQuitLoop);
}

// Every shown line carries text from the bus, so it is made safe for the terminal here, in one
// place; the journal has already kept the exact bytes.
void show(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) std::cout << terminalSafe(line) << '\n';
  std::cout.flush();
}

// Sends opcode 514 to every run heard from that has not ended.
void stopRuns(const char* why) {
  Monitor& monitor = monProcess->monitor;
  for (int run : monitor.runs()) {
    zelqMsgPort out;
    out.write(run, kOpStop, "   ");
    std::cout << "zupmon: stop sent (" << why << ")" << std::endl;
    if (monProcess->web) monProcess->web->feed().stopSent(run);
  }
  monitor.markStopped();
  if (monProcess->options.once) quitSoon();
}

void writePlot() {
  if (monProcess->recorder && !monProcess->recorder->writePlot()) std::cerr << "zupmon: cannot write the plot" << std::endl;
}

void act(const MonitorOutcome& outcome) {
  show(outcome.lines);
  if (outcome.stop) stopRuns("stop rule");
  if (outcome.runEnded) writePlot();
  if (outcome.runEnded && monProcess->options.once) quitSoon();
}

void handleMessage(const Message& message, const zelqMsgPort&) {
  if (!monProcess) return;
  double wall = wallClockSeconds();
  monProcess->journal.write(message, wall);
  if (monProcess->web) monProcess->web->handle(message);
  act(monProcess->monitor.handle(message, wall));
}

void onMessage(int opcode, zelqMsgPort* port) {
  if (monProcess && port) monProcess->inbox->take(opcode, *port);
}

void tick() {
  zelqScheduler(kSchedulerMask);
  // The bus reports a peer's leaving as soon as it reads it, and the messages read with it only
  // in the scheduler: so the page learns of the end after the run's last lines, not before.
  if (monProcess->web) {
    for (int run : std::exchange(monProcess->leftRuns, {})) {
      if (monProcess->inbox->waiting(run)) {
        monProcess->leftRuns.push_back(run);  // its last messages wait in the inbox still
      } else {
        monProcess->web->feed().runLeft(run);
      }
    }
  }
  act(monProcess->monitor.tick(wallClockSeconds()));
  vyxAddTimeout(kTickMs, tick);
}

// zup logs on to the operator interface; a log-off (or its process ending) ends its run on the page.
void onLogon(int address, int, bool loggedOn) {
  if (!loggedOn && monProcess && monProcess->web) monProcess->leftRuns.push_back(address);
}

// The page's Stop acts as Ctrl-C does, without ending zupmon.
void stopFromPage() {
  if (!monProcess->monitor.runs().empty() && !monProcess->monitor.stopped()) stopRuns("web console");
}

// A finished sample of the recording goes to the journal and the page (the recorder wrote the CSV).
void recorded(const RecordRow& row) {
  Recorder& recorder = *monProcess->recorder;
  nlohmann::json values = recorder.valuesJson(row);
  nlohmann::json line = {{"wall", wallClockSeconds()},
                         {"record", {{"model_time", row.modelTime}, {"status", row.modelStatus}, {"values", values}}}};
  monProcess->journal.writeLine(dumpJson(line));
  if (monProcess->web) monProcess->web->feed().record(row.modelTime, row.modelStatus, values);
}

void sampleAnswered(int sample, const std::string& name, const std::optional<Item>& value) {
  if (!monProcess || !monProcess->recorder) return;
  std::optional<RecordRow> row = monProcess->recorder->answer(sample, name, value);
  for (const std::string& unknown : monProcess->recorder->takeNewUnknown()) {
    std::string text = "the simulator does not know " + unknown + "; it is not recorded";
    std::cerr << "zupmon: " << text << std::endl;
    if (monProcess->web) monProcess->web->feed().note(text);
  }
  if (row) recorded(*row);
}

void statusArrived(double modelTime, int modelStatus) {
  if (!monProcess) return;
  if (monProcess->web) monProcess->web->feed().status(modelTime, modelStatus);
  if (!monProcess->recorder) return;
  Recorder::StatusOutcome sample = monProcess->recorder->onStatus(modelTime, modelStatus);
  if (sample.finished) recorded(*sample.finished);
  if (!sample.start) return;
  for (const std::string& name : monProcess->recorder->sampleNames()) {
    monProcess->sampler.read(name, [number = sample.sample, name](const std::optional<Item>& value) {
      sampleAnswered(number, name, value);
    });
  }
}

void pollStatus() {
  monProcess->sampler.requestStatus(statusArrived);
  vyxAddTimeout(kStatusPollMs, pollStatus);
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
  if (read.version) {
    std::cout << versionLine("zupmon");
    return 0;
  }
  if (!read.error.empty()) {
    std::cerr << "zupmon: " << read.error << "\n" << monUsage();
    return 2;
  }
  if (read.options.sniff) return runSniffer(args);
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
    std::cerr << "zupmon: " << unreachableBusText(args) << std::endl;
    return 1;
  }
  reportLinkChanges("zupmon");
  SignalPipe signals;
  if (!signals.open()) {
    std::cerr << "zupmon: cannot watch for signals" << std::endl;
    return 1;
  }
  vyxWatchInput(signals.readFd(), [&signals] {
    if (int signalNumber = signals.take()) onSignal(signalNumber);
  });

  monProcess = &process;
  process.inbox = std::make_unique<FairInbox>("zupmon", handleMessage);
  zelqRegisterNonReply(onMessage);
  vyxAddTimeout(kTickMs, tick);
  if (!process.options.record.names.empty()) {
    process.recorder = std::make_unique<Recorder>(process.options.record);
    std::string why;
    if (!process.recorder->open(why)) {
      std::cerr << "zupmon: " << why << std::endl;
      monProcess = nullptr;
      return 1;
    }
  }
  if (process.options.web) {
    process.web = std::make_unique<WebConsole>();
    if (std::string why = process.web->start(*process.options.web, process.sampler, stopFromPage); !why.empty()) {
      std::cerr << "zupmon: " << why << std::endl;
      monProcess = nullptr;
      return 1;
    }
    std::cout << "zupmon: console at " << process.web->url() << std::endl;
    zelqRegisterLogon(onLogon);
  }
  if (process.web || process.recorder) pollStatus();
  std::cout << "zupmon: listening as the " << (process.options.receiver ? "instance receiver" : "operator interface")
            << std::endl;
  vyxMainLoop();

  vyxUnwatchInput(signals.readFd());
  if (process.web) process.web->stop();
  writePlot();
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
