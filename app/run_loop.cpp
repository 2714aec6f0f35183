// app/run_loop.cpp: runTopLevel, messageTick, livenessCheck, the non-reply handler and the exits of a run.
#include "app/run_loop.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <iostream>
#include <string>
#include <thread>

#include <unistd.h>

#include "app/app_state.h"
#include "exec/commands.h"
#include "exec/events.h"
#include "exec/interpreter.h"
#include "exec/operator_link.h"
#include "exec/run_state.h"
#include "platform/event_loop.h"
#include "platform/process.h"
#include "sim/link_state.h"
#include "sim/model_link.h"
#include "sim/start_check.h"
#include "sim/status.h"

namespace zup {

namespace {

constexpr int kResumePollMs = 50;
constexpr double kConfirmLimitSeconds = 5.0;  // the simulator's confirmation at the end of a run

bool resumeSimulator(double seconds) {
  std::cerr << "zup: Model process has terminated - waiting " << seconds << " s for it to return" << std::endl;
  SimLinkState& link = simLink();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  do {
    const int address = appState().appPort->log_on(kClassSimulator, -1, nullptr, false);
    if (address != 0) {
      link.simulatorAddress = address;
      followSimulatorStatus();
      link.statusPushed = false;  // a new simulator may not send its status on its own
      link.statusRequestPending = false;
      wakeMessageTick();  // to poll it
      std::cerr << "zup: Model process is back - resuming" << std::endl;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kResumePollMs));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// Whether the simulator confirms every message of the run and no peer reported one missing;
// says on standard error what went wrong otherwise.
bool deliveryConfirmed() {
  const bool confirmed = zelqConfirmDelivery(simLink().simulatorAddress, kConfirmLimitSeconds);
  if (const uint64_t refused = zelqOversizedSent(); refused > 0) {
    std::cerr << "zup: " << refused << " message(s) over the message bus's size limit were not sent" << std::endl;
    return false;
  }
  if (const uint64_t lost = zelqLostToPeers(); lost > 0) {
    std::cerr << "zup: " << lost << " message(s) sent were lost on the message bus" << std::endl;
    return false;
  }
  if (!confirmed) std::cerr << "zup: the model process did not confirm the messages sent" << std::endl;
  return confirmed;
}

void logOff(int address) {
  if (address == 0) return;
  zelqMsgPort port;
  port.log_off(address);
}

}  // namespace

int exitPause(bool inputIsTerminal, bool outputIsTerminal) {
  const int set = exitPauseSeconds(-1);  // -1: ZUP_EXIT_PAUSE does not say
  if (set >= 0) return set;
  return inputIsTerminal || outputIsTerminal ? kExitPauseSeconds : 0;
}

void pauseBeforeExit() { sleep(exitPause(isatty(STDIN_FILENO) != 0, isatty(STDOUT_FILENO) != 0)); }

namespace {

// The exits that give up the run: the message on standard error, the log closed, both peers
// logged off, the pause (unless a signal asks for the end), exit code 1.
[[noreturn]] void giveUp(std::string_view message, bool pause = true) {
  std::cerr << message << std::endl;
  closeLogStream();
  logOff(simLink().instanceAddress);
  logOff(simLink().operatorAddress);
  if (pause) pauseBeforeExit();
  endProcess(1);
}

std::string signalName(int signalNumber) {
  switch (signalNumber) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(signalNumber);
  }
}

void onSignalInput() {
  const int signalNumber = appState().signals->take();
  if (signalNumber != 0) giveUp("zup: Interrupted by " + signalName(signalNumber) + " - aborting!", false);
}

// The script is done: 513 to the operator interface (which stays logged on), the log closed,
// the instance logged off, one last waiting status request, exit code 0 (1 when the simulator
// does not confirm the run's messages or a peer found some missing).
[[noreturn]] void finishRun() {
  const SimLinkState& link = simLink();
  operatorLink().runDone();
  closeLogStream();
  logOff(link.instanceAddress);
  requestStatus(true);
  endProcess(deliveryConfirmed() ? 0 : 1);
}

}  // namespace

void watchSignals() {
  auto signals = std::make_unique<SignalPipe>();
  if (!signals->open()) return;  // no pipe: the signals keep their default, immediate end
  vyxWatchInput(signals->readFd(), onSignalInput);
  appState().signals = std::move(signals);
}

void runTopLevel(ProgramList& program) {
  setInterpreterBusy(true);
  if (runSequence(program) == SequenceEnd::Aborted) abortRun();
  setInterpreterBusy(false);
  checkEvents();
  vyxAddTimeoutWithin(kLivenessCheckMs, kHousekeepingLeewayMs, livenessCheck);
  vyxMainLoop();
  endProcess(0);
}

namespace {

using Clock = std::chrono::steady_clock;

// The message tick's record: its pending run, and when it last ran.
struct MessageTickState {
  vyxTimeoutId armed = 0;  // 0: not armed
  Clock::time_point lastRun{};
  bool handingOut = false;  // it runs, up to its re-arming, which sees the work that comes up meanwhile
};

MessageTickState& messageTickState() {
  static MessageTickState state;
  return state;
}

void armTick(int64_t milliseconds) {
  MessageTickState& tick = messageTickState();
  if (tick.armed == 0) tick.armed = vyxAddTimeout(milliseconds, messageTick);
}

// Work has come up: the tick runs at once, or kTickMs after its last run when that is later, so
// that it never runs more often than it did when it ran all the time.
void wakeTick() {
  const MessageTickState& tick = messageTickState();
  if (tick.armed != 0 || tick.handingOut) return;
  const auto untilPeriodEnds = tick.lastRun + std::chrono::milliseconds(kTickMs) - Clock::now();
  armTick(std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(untilPeriodEnds).count()));
}

}  // namespace

void startMessageTick() {
  messageTickState() = MessageTickState{0, Clock::now(), false};
  armTick(kFirstTickMs);
  simLink().wakeTick = wakeTick;
  zelqRegisterSchedulerWork(wakeTick);
}

bool messageTickArmed() { return messageTickState().armed != 0; }

void messageTick() {
  MessageTickState& tick = messageTickState();
  tick.armed = 0;
  tick.lastRun = Clock::now();
  tick.handingOut = true;  // the messages the scheduler reads now are its own work, not new work
  if (!simLink().statusPushed) requestStatus(false);
  zelqScheduler(kSchedulerMask);
  // Re-armed before the start check: the check waits for replies that only the tick hands out.
  const bool activated = takeStatusActivated() != 0;
  tick.handingOut = false;
  if (activated || linkNeedsTick() || zelqSchedulerHasWork()) armTick(kTickMs);
  if (activated) checkModelVariables();
}

void watchSimulator() {
  if (!checkSimulator()) onSimulatorLost();
  vyxAddTimeoutWithin(kSimulatorWatchMs, kHousekeepingLeewayMs, watchSimulator);
}

// With -resume, waits that long for a simulator to come back (the run holds still meanwhile) and
// logs on to it; otherwise, or when none comes, the run gives up.
void onSimulatorLost() {
  const std::optional<double> resume = appState().settings.resumeSeconds;
  if (resume && resumeSimulator(*resume)) return;
  giveUp("zup: Model process has terminated - aborting!");
}

void onBusLost(const std::string& broker) { giveUp("zup: Message bus at " + broker + " lost - aborting!"); }

void livenessCheck() {
  if (!checkSimulator()) onSimulatorLost();
  if (pendingEventCount() == 0 && activeRamps() == 0) finishRun();
  vyxAddTimeoutWithin(kLivenessCheckMs, kHousekeepingLeewayMs, livenessCheck);
}

bool isFromOperator(const zelqMsgPort& port) {
  const int operatorAddress = simLink().operatorAddress;
  return operatorAddress != 0 && port.sender() == operatorAddress && port.senderClass() == kClassOperator;
}

void onUnsolicitedMessage(int opcode, zelqMsgPort* port) {
  if (port == nullptr) return;
  if (opcode == kOpStatus) {
    onUnsolicitedStatus(port);
  } else if (opcode == kOpSetRefused) {
    onSetRefused(port);
  } else if (opcode == kOpStop && isFromOperator(*port)) {
    giveUp("zup: Execution stopped - aborting!");
  }
}

}  // namespace zup
