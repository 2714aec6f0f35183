// tools/zupsim/main.cpp: zupsim, the reference simulator: answers a run's requests over the bus and journals what it receives.
#include <algorithm>
#include <chrono>
#include <thread>
#include <iostream>
#include <memory>

#include "platform/event_loop.h"
#include "platform/msg_port.h"
#include "platform/process.h"
#include "platform/signal_pipe.h"
#include "tools/common/bus_link.h"
#include "tools/common/fair_inbox.h"
#include "tools/common/tool_options.h"
#include "tools/common/journal.h"
#include "tools/zupsim/model_file.h"
#include "tools/zupsim/sim_options.h"
#include "tools/zupsim/simulator.h"

namespace zup {

namespace {

constexpr int kTickMs = 10;        // how often queued messages are handled and the clock moves on
constexpr int kSchedulerMask = 0;  // messages from peers of every class
constexpr auto kUsualMessageCost = std::chrono::microseconds(20);

// The running simulator process. The bus hands messages to a plain function, which finds it here.
struct SimProcess {
  std::unique_ptr<Simulator> simulator;
  Journal journal;
  bool verbose = false;
  double slow = 1.0;
  std::unique_ptr<FairInbox> inbox;  // messages wait here per sender and are handled in turn
};
SimProcess* simProcess = nullptr;

// With -slow, a message costs `slow` times what its handling took (counted as at least the usual
// cost of reading one off the bus): the pause after it makes up the difference.
void slowDown(std::chrono::steady_clock::time_point start) {
  if (simProcess->slow <= 1.0) return;
  auto took = std::max<std::chrono::steady_clock::duration>(std::chrono::steady_clock::now() - start, kUsualMessageCost);
  std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::nanoseconds>(took * (simProcess->slow - 1.0)));
}

void handleMessage(const Message& message, const zelqMsgPort& request) {
  if (!simProcess) return;
  const auto start = std::chrono::steady_clock::now();
  double wall = wallClockSeconds();
  Simulator& sim = *simProcess->simulator;
  sim.advanceTo(wall);
  simProcess->journal.write(message, wall);
  if (simProcess->verbose) std::cout << formatJournalLine(message, wall) << std::endl;
  if (std::optional<std::vector<Item>> answer = sim.handle(message)) replyTo(request, *answer);
  slowDown(start);
}

void onMessage(int opcode, zelqMsgPort* port) {
  if (simProcess && port) simProcess->inbox->take(opcode, *port);
}

void tick() {
  zelqScheduler(kSchedulerMask);
  simProcess->simulator->advanceTo(wallClockSeconds());
  if (simProcess->simulator->exitDue()) {
    std::cout << "zupsim: exit time reached at model time " << simProcess->simulator->modelTime() << std::endl;
    vyxQuitLoop();
    return;
  }
  vyxAddTimeout(kTickMs, tick);
}

// Sends the status on our own to every client that logged on to us, then re-arms itself.
void pushStatus(int64_t intervalMs) {
  Simulator& sim = *simProcess->simulator;
  sim.advanceTo(wallClockSeconds());
  for (int client : zelqClients()) {
    zelqMsgPort out;
    pushItems(out, sim.statusItems());
    out.msg_time = sim.modelTime();
    out.write(client, kOpStatus, kBlankModelId);
  }
  vyxAddTimeout(intervalMs, [intervalMs] { pushStatus(intervalMs); });
}

ModelParseResult loadModel(const SimOptions& options) {
  ModelParseResult result = options.modelFile.empty() ? parseModelText(builtInModelText())
                                                      : loadModelFile(options.modelFile);
  if (!result.description) return result;
  ModelSpec& description = *result.description;
  if (options.speed) description.speed = *options.speed;
  if (options.pushInterval) description.pushInterval = *options.pushInterval;
  if (options.exitAt) description.exitAt = options.exitAt;
  return result;
}

void describeModel(const Simulator& sim) {
  const ModelSpec& description = sim.description();
  std::cout << "zupsim: " << description.models.size() << " model(s):";
  for (const ModelSection& model : description.models) {
    std::cout << " '" << model.id << "' (" << model.variables.size() << " variables, " << model.lists.size()
              << " lists" << (model.plant ? ", plant" : "") << ")";
  }
  std::cout << "; speed " << description.speed << ", status push ";
  if (description.pushInterval > 0) {
    std::cout << "every " << description.pushInterval << " s" << std::endl;
  } else {
    std::cout << "off" << std::endl;
  }
}

int run(int argc, char** argv) {
  std::vector<std::string> args = argumentVector(argc, argv);
  SimOptionsResult read = readSimOptions(args);
  if (read.help) {
    std::cout << simUsage();
    return 0;
  }
  if (read.version) {
    std::cout << versionLine("zupsim");
    return 0;
  }
  if (!read.error.empty()) {
    std::cerr << "zupsim: " << read.error << "\n" << simUsage();
    return 2;
  }
  const SimOptions& options = read.options;
  ModelParseResult model = loadModel(options);
  if (!model.description) {
    std::cerr << "zupsim: " << model.error << std::endl;
    return 1;
  }

  SimProcess process;
  process.verbose = options.verbose;
  process.slow = options.slow;
  if (!options.journalFile.empty() && !process.journal.open(options.journalFile, "zupsim")) {
    std::cerr << "zupsim: cannot write the journal " << options.journalFile << std::endl;
    return 1;
  }
  double pushInterval = model.description->pushInterval;
  process.simulator = std::make_unique<Simulator>(std::move(*model.description), wallClockSeconds());
  for (const std::string& name : options.silentNames) process.simulator->silence(name);
  process.simulator->setMute(options.mute);

  vyxInitialize("zupsim", nullptr, 0, 0);
  zelqMsgPort appPort(args, kClassSimulator, 1, 0, 1);
  if (!zelqConnected()) {
    std::cerr << "zupsim: " << unreachableBusText(args) << std::endl;
    return 1;
  }
  reportLinkChanges("zupsim");
  zelqDispatchOnArrival(true);  // answer requests as soon as they arrive
  for (const std::string& name : process.simulator->resolveReplies(zelqFindNameOpcode)) {
    std::cerr << "zupsim: message name '" << name << "' is not known; its reply is not used" << std::endl;
  }
  SignalPipe signals;
  if (!signals.open()) {
    std::cerr << "zupsim: cannot watch for signals" << std::endl;
    return 1;
  }
  vyxWatchInput(signals.readFd(), [&signals] {
    if (signals.take() != 0) vyxQuitLoop();
  });

  simProcess = &process;
  process.inbox = std::make_unique<FairInbox>("zupsim", handleMessage);
  zelqRegisterNonReply(onMessage);
  vyxAddTimeout(kTickMs, tick);
  if (pushInterval > 0) {
    int64_t intervalMs = std::max<int64_t>(1, static_cast<int64_t>(pushInterval * 1000.0));
    vyxAddTimeout(intervalMs, [intervalMs] { pushStatus(intervalMs); });
  }
  describeModel(*process.simulator);
  vyxMainLoop();

  vyxUnwatchInput(signals.readFd());
  simProcess = nullptr;  // a message handled after this point is dropped
  // appPort's destructor takes our presence off the bus. A journal that lost lines fails the run.
  return process.journal.failed() ? 1 : 0;
}

}  // namespace

}  // namespace zup

int main(int argc, char** argv) {
  zup::guardProcess("zupsim: out of memory");
  return zup::run(argc, argv);
}
