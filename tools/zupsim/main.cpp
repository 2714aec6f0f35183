// tools/zupsim/main.cpp: zupsim, the reference simulator: answers a run's requests over the bus and journals what it receives.
#include <algorithm>
#include <chrono>
#include <thread>
#include <iostream>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/event_loop.h"
#include "platform/msg_port.h"
#include "platform/process.h"
#include "platform/signal_pipe.h"
#include "tools/common/bus_link.h"
#include "tools/common/fair_inbox.h"
#include "tools/common/tool_options.h"
#include "tools/common/journal.h"
#include "tools/zupsim/backends.h"
#include "tools/zupsim/lane.h"
#include "tools/zupsim/model_file.h"
#include "tools/zupsim/sim_options.h"
#include "tools/zupsim/simulator.h"

namespace zup {

namespace {

constexpr int kTickMs = 10;        // how often queued messages are handled and the clock moves on
constexpr int kSchedulerMask = 0;  // messages from peers of every class
constexpr auto kUsualMessageCost = std::chrono::microseconds(20);
// With a grid, one tick steps for at most this long before it answers the messages that wait.
constexpr auto kStepSlice = std::chrono::milliseconds(5);
// Model time this far behind the clock (in wall seconds) is said on standard error, at most
// every kLagReportSeconds while it lasts.
constexpr double kLagWallSeconds = 0.25;
constexpr double kLagReportSeconds = 5.0;

// The running simulator process. The bus hands messages to a plain function, which finds it here.
struct SimProcess {
  std::unique_ptr<Simulator> simulator;
  Journal journal;
  bool verbose = false;
  bool journalModelTime = false;  // -journal-model-time: each line gives the model time of its arrival
  double slow = 1.0;
  double lastLagReport = 0.0;  // wall time of the last report of a lag; 0 while none lasts
  std::unique_ptr<FairInbox> inbox;  // messages wait here per sender and are handled in turn
  bool statusTopic = false;          // the status goes once on our shared topic to the runs that follow it
  std::vector<Item> lastShared;      // the status last published there
  // The model, shared by the main thread and the lanes' threads: every use of it holds this, and
  // nothing else is done under it (the bus's work and the journal's stay outside).
  std::mutex model;
  std::mutex journalLock;  // one line of the journal at a time; taken after `model` where both are
  std::vector<std::unique_ptr<Lane>> lanes;  // -lane, each on its own thread
};
SimProcess* simProcess = nullptr;

// With -slow, a message costs `slow` times what its handling took (counted as at least the usual
// cost of reading one off the bus): the pause after `count` of them makes up the difference.
void slowDown(std::chrono::steady_clock::time_point start, size_t count = 1) {
  if (simProcess->slow <= 1.0) return;
  auto took = std::max<std::chrono::steady_clock::duration>(std::chrono::steady_clock::now() - start,
                                                            kUsualMessageCost * static_cast<int64_t>(count));
  std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::nanoseconds>(took * (simProcess->slow - 1.0)));
}

// Writes lines of the journal (and with -v shows them), from any thread.
void journalLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(simProcess->journalLock);
  if (simProcess->journal.isOpen()) simProcess->journal.writeLine(line);
  if (simProcess->verbose) std::cout << line << std::endl;
}

// Says something about the models on standard error and in the journal, as {"wall":W,"note":TEXT}.
void note(const std::string& text) {
  std::cerr << "zupsim: " << text << std::endl;
  if (simProcess && simProcess->journal.isOpen()) {
    std::lock_guard<std::mutex> lock(simProcess->journalLock);
    simProcess->journal.writeLine(nlohmann::json{{"wall", wallClockSeconds()}, {"note", text}}.dump());
  }
}

// Tells the sender of a set that the model refused it.
void reportRefusal(const Message& set, const SetRefusal& refusal) {
  zelqMsgPort out;
  pushItems(out, {refusal.name, refusal.reason, refusal.value});
  out.write(set.sender, kOpSetRefused, set.modelId);
}

// Messages, each as the journal shows it (a set-many as its sets), handled by the model under one
// taking of its lock: one from the main thread, what one read brought from a lane's. Their journal
// lines are made outside the lock and written, in one write, before any answer goes.
std::vector<Served> serveAll(const std::vector<Message>& messages) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<Served> served(messages.size());
  std::vector<std::pair<double, std::optional<double>>> taken;  // wall and model time of each
  {
    std::lock_guard<std::mutex> lock(simProcess->model);
    Simulator& sim = *simProcess->simulator;
    for (size_t i = 0; i < messages.size(); ++i) {
      const double wall = wallClockSeconds();
      sim.advanceTo(wall);
      taken.emplace_back(wall, simProcess->journalModelTime ? std::optional<double>(sim.modelTime()) : std::nullopt);
      served[i].answer = sim.handle(messages[i], &served[i].refused);
    }
  }
  if (simProcess->journal.isOpen() || simProcess->verbose) {
    std::string lines;
    for (size_t i = 0; i < messages.size(); ++i) {
      if (i > 0) lines += '\n';
      lines += formatJournalLine(messages[i], taken[i].first, taken[i].second);
    }
    if (!lines.empty()) journalLine(lines);
  }
  for (const Served& one : served) {
    if (one.refused) note("set of {" + one.refused->name + "} refused: " + one.refused->reason);
  }
  slowDown(start, messages.size());
  return served;
}

void handleOne(const Message& message, const zelqMsgPort& request) {
  Served served = std::move(serveAll({message}).front());
  if (served.answer) replyTo(request, *served.answer);
  if (served.refused) reportRefusal(message, *served.refused);
}

void handleMessage(const Message& message, const zelqMsgPort& request) {
  if (!simProcess) return;
  for (const Message& one : asSingleMessages(message)) handleOne(one, request);
}

void onMessage(int opcode, zelqMsgPort* port) {
  if (simProcess && port) simProcess->inbox->take(opcode, *port);
}

// Whether the client takes our status from our shared topic rather than from us alone.
bool followsStatusTopic(int client) {
  return simProcess->statusTopic && (zelqPeerFeatures(client) & kFeatureStatusTopic) != 0;
}

// Sends the status on our own to every client that logged on to us: to each one alone, and once on
// our shared topic for those that follow it, there only when the status differs from the last one
// published (so that topic moves with the model, not with the push timer). The lanes send it to
// their own clients; the shared topic is the main link's for all.
void sendStatusToClients(const std::vector<Item>& items, double modelTime) {
  bool followed = false;
  for (const std::unique_ptr<Lane>& lane : simProcess->lanes) {
    lane->postStatus(items, modelTime);
    followed = followed || lane->followers() > 0;
  }
  for (int client : zelqClients()) {
    if (followsStatusTopic(client)) {
      followed = true;
      continue;
    }
    zelqMsgPort out;
    pushItems(out, items);
    out.msg_time = modelTime;
    out.write(client, kOpStatus, kBlankModelId);
  }
  if (!followed || items == simProcess->lastShared) return;
  zelqMsgPort out;
  pushItems(out, items);
  out.msg_time = modelTime;
  if (out.writeShared(kOpStatus, kBlankModelId)) simProcess->lastShared = items;
}

// The status now, taken under the model's lock.
std::pair<std::vector<Item>, double> currentStatus() {
  std::lock_guard<std::mutex> lock(simProcess->model);
  return {simProcess->simulator->statusItems(), simProcess->simulator->modelTime()};
}

void sendStatusToClients() {
  const auto [items, modelTime] = currentStatus();
  sendStatusToClients(items, modelTime);
}

// Whether any run has logged on, to the main link or through a lane.
bool anyClient() {
  if (!zelqClients().empty()) return true;
  for (const std::unique_ptr<Lane>& lane : simProcess->lanes) {
    if (lane->clients() > 0) return true;
  }
  return false;
}

// Says when model time falls behind the clock, every few seconds while it stays behind, and when
// it has caught up.
void reportLag(double wall) {
  Simulator& sim = *simProcess->simulator;
  const double speed = sim.description().speed;
  const double behind = speed > 0.0 ? sim.lag(wall) / speed : 0.0;
  if (behind < kLagWallSeconds) {
    if (simProcess->lastLagReport > 0.0) note("the model has caught up with the wall clock");
    simProcess->lastLagReport = 0.0;
    return;
  }
  if (wall - simProcess->lastLagReport < kLagReportSeconds) return;
  char text[160];
  std::snprintf(text, sizeof text, "the model lags the wall clock by %.2f s (model time %.6g, speed %g): it cannot step that fast",
                behind, sim.modelTime(), speed);
  note(text);
  simProcess->lastLagReport = wall;
}

// With a grid: releases a held model once a run has logged on, takes the steps that are due and
// sends the status after them. Gives how long to wait before the next tick.
int stepModels(double wall) {
  Simulator& sim = *simProcess->simulator;
  std::unique_lock<std::mutex> lock(simProcess->model);
  bool statusDue = false;
  if (sim.held()) {
    if (!anyClient()) return kTickMs;
    sim.release(wall);
    statusDue = true;
  }
  GridRun run = sim.stepGrid(wall, std::chrono::steady_clock::now() + kStepSlice);
  for (const std::string& message : run.messages) note(message);
  reportLag(wall);
  const bool asFastAsAllowed = sim.description().speed == kSpeedMax && run.steps > 0;
  const std::vector<Item> items = sim.statusItems();
  const double modelTime = sim.modelTime();
  lock.unlock();
  if (statusDue || run.steps > 0) sendStatusToClients(items, modelTime);
  return asFastAsAllowed || run.event ? 0 : kTickMs;
}

void tick() {
  zelqScheduler(kSchedulerMask);
  Simulator& sim = *simProcess->simulator;
  const double wall = wallClockSeconds();
  int nextMs = kTickMs;
  if (sim.gridded()) {
    nextMs = stepModels(wall);
  } else {
    std::lock_guard<std::mutex> lock(simProcess->model);
    sim.advanceTo(wall);
  }
  std::unique_lock<std::mutex> lock(simProcess->model);
  if (sim.exitDue()) {
    std::cout << "zupsim: exit time reached at model time " << sim.modelTime() << std::endl;
    vyxQuitLoop();
    return;
  }
  lock.unlock();
  vyxAddTimeout(nextMs, tick);
}

// Sends the status on our own to every client that logged on to us, then re-arms itself.
void pushStatus(int64_t intervalMs) {
  {
    std::lock_guard<std::mutex> lock(simProcess->model);
    simProcess->simulator->advanceTo(wallClockSeconds());
  }
  sendStatusToClients();
  vyxAddTimeout(intervalMs, [intervalMs] { pushStatus(intervalMs); });
}

bool isFmuPath(const std::string& path) { return path.size() > 4 && path.compare(path.size() - 4, 4, ".fmu") == 0; }

// Hands each -set or -rename to the FMU of its model: the one named by an "ABC|" prefix, else the
// only FMU. Gives the first problem.
std::string assignToFmus(const std::vector<std::pair<std::string, std::string>>& pairs, std::string_view option,
                         ModelSpec& description, std::vector<std::pair<std::string, std::string>> FmuSetup::*list) {
  std::vector<ModelSection*> fmus;
  for (ModelSection& model : description.models) {
    if (!model.fmu.path.empty()) fmus.push_back(&model);
  }
  for (const auto& [name, value] : pairs) {
    std::string_view bare = stripPrefix(name);
    ModelSection* target = nullptr;
    if (bare.size() != name.size()) {
      target = description.findModel(std::string_view(name).substr(0, 3));
      if (target && target->fmu.path.empty()) target = nullptr;
    } else if (fmus.size() == 1) {
      target = fmus.front();
    }
    if (!target) {
      return std::string(option) + " " + name + "=" + value + ": " +
             (fmus.empty() ? "no FMU is served" : "name the FMU's model as ABC|NAME");
    }
    (target->fmu.*list).emplace_back(std::string(bare), value);
  }
  return "";
}

ModelParseResult loadModel(const SimOptions& options) {
  ModelParseResult result = options.modelFile.empty()     ? parseModelText(builtInModelText())
                            : isFmuPath(options.modelFile) ? ModelParseResult{fmuDescription(options.modelFile), ""}
                                                           : loadModelFile(options.modelFile);
  if (!result.description) return result;
  ModelSpec& description = *result.description;
  if (options.speed) description.speed = *options.speed;
  if (options.pushInterval) description.pushInterval = *options.pushInterval;
  if (options.exitAt) description.exitAt = options.exitAt;
  if (options.step) description.step = options.step;
  if (options.hold) description.hold = true;
  for (ModelSection& section : description.models) section.fmu.debugLogging = options.fmuDebug;
  std::string error = assignToFmus(options.sets, "-set", description, &FmuSetup::sets);
  if (error.empty()) error = assignToFmus(options.renames, "-rename", description, &FmuSetup::renames);
  if (!error.empty()) return {std::nullopt, error};
  return result;
}

void describeModel(const Simulator& sim) {
  const ModelSpec& description = sim.description();
  std::cout << "zupsim: " << description.models.size() << " model(s):";
  for (const std::string& summary : sim.modelSummaries()) std::cout << " " << summary;
  std::cout << "; speed ";
  if (description.speed == kSpeedMax) {
    std::cout << "max";
  } else {
    std::cout << description.speed;
  }
  if (description.step) std::cout << ", step " << *description.step;
  if (description.hold) std::cout << ", held until a run logs on";
  std::cout << ", status push ";
  if (description.step) std::cout << "after each tick's steps" << (description.pushInterval > 0 ? " and " : "");
  if (description.pushInterval > 0) {
    std::cout << "every " << description.pushInterval << " s" << std::endl;
  } else {
    std::cout << (description.step ? "" : "off") << std::endl;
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
  process.journalModelTime = options.journalModelTime;
  process.slow = options.slow;
  if (!options.journalFile.empty() && !process.journal.open(options.journalFile, "zupsim")) {
    std::cerr << "zupsim: cannot write the journal " << options.journalFile << std::endl;
    return 1;
  }
  simProcess = &process;  // the FMUs' messages go to the journal from here on
  struct ProcessSlot {
    ~ProcessSlot() { simProcess = nullptr; }
  } slot;
  BackendSet backends = openBackends(*model.description, [](std::string_view line) {
    if (line.starts_with("zupsim: ")) line.remove_prefix(8);  // the loader's own words, not the FMU's
    note(std::string(line));
  });
  if (!backends.error.empty()) {
    std::cerr << "zupsim: " << backends.error << std::endl;
    return 1;
  }
  if (model.description->speed == kSpeedMax && !model.description->step) {
    std::cerr << "zupsim: speed max steps the model-time grid: serve an FMU or give -step" << std::endl;
    return 1;
  }
  double pushInterval = model.description->pushInterval;
  process.simulator =
      std::make_unique<Simulator>(std::move(*model.description), std::move(backends.backends), wallClockSeconds());
  for (const std::string& name : options.silentNames) process.simulator->silence(name);
  process.simulator->setMute(options.mute);

  vyxInitialize("zupsim", nullptr, 0, 0);
  process.statusTopic = !options.ownStatus;
  const BusOptions busOptions = busOptionsFrom(args);
  for (const LaneOption& lane : options.lanes) {
    if (lane.segment == busOptions.segment) {
      std::cerr << "zupsim: -lane " << lane.segment << ": the main link serves segment " << lane.segment
                << " already" << std::endl;
      return 1;
    }
  }
  std::vector<std::string> laneSegments;
  for (const LaneOption& lane : options.lanes) laneSegments.push_back(lane.segment);
  zelqAnnounceLanes(laneSegments);
  zelqAnnounceFeatures((options.singleReads ? 0 : kFeatureReadMany) | (options.singleSets ? 0 : kFeatureSetMany) |
                       (options.ownStatus ? 0 : kFeatureStatusTopic));
  zelqMsgPort appPort(args, kClassSimulator, 1, 0, 1);
  if (!zelqConnected()) {
    std::cerr << "zupsim: " << unreachableBusText(args) << std::endl;
    return 1;
  }
  // Joined before the model and the journal go, on every way out (LanesStop).
  struct LanesStop {
    ~LanesStop() {
      if (simProcess) simProcess->lanes.clear();
    }
  } lanesStop;
  for (const LaneOption& given : options.lanes) {
    const int number = static_cast<int>(process.lanes.size()) + 1;
    std::unique_ptr<Lane> lane = Lane::open(given, number, busOptions, zelqClientId(), process.statusTopic, serveAll);
    if (!lane) {
      const BusOptions tried = laneOptions(busOptions, given, number);
      std::cerr << "zupsim: lane " << given.segment << ": no message bus reachable at broker "
                << brokerName(tried.broker) << ", namespace " << tried.instance << std::endl;
      return 1;
    }
    process.lanes.push_back(std::move(lane));
  }
  for (const std::unique_ptr<Lane>& lane : process.lanes) lane->start();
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
  process.lanes.clear();  // their threads end before the model goes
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
