// app/run_start.cpp: the run-mode start-up, in its fixed order, and the transfer of the script text.
#include "app/run_start.h"

#include <iostream>
#include <memory>

#include "app/app_state.h"
#include "app/environment.h"
#include "app/model_check.h"
#include "app/operator_bus_link.h"
#include "app/run_loop.h"
#include "eval/model_name.h"
#include "exec/operator_link.h"
#include "exec/run_state.h"
#include "platform/bus_options.h"
#include "platform/event_loop.h"
#include "sim/link_state.h"
#include "sim/model_link.h"
#include "sim/set_batch.h"
#include "sim/start_check.h"
#include "sim/status.h"

namespace zup {

namespace {

void openLogFile(const std::string& name) {
  if (!openLogStream(name)) std::cerr << "Cannot open: " << name << std::endl;
}

// Hands the start-up's settings to the layers that read them during the run.
void adoptSettings(const AppState& app) {
  setDefaultModelId(std::string_view(app.settings.defaultModelId.data()));
  execState().args = app.args;
  execState().beforeExit = [] {
    flushModelSets();  // every write of the run goes out, whichever way it ends
    resetAppState();
  };
  installSimulatorLink();
}

// The missing peer, said on standard error before the run gives up.
void reportMissingPeer(const AppState& app) {
  const BusOptions bus = busOptionsFrom(app.args);
  const std::string_view modelId(app.settings.defaultModelId.data());
  std::cerr << missingPeerText(zelqConnected(), brokerName(bus.broker), bus.instance, modelId) << std::endl;
}

}  // namespace

std::string missingPeerText(bool brokerReached, std::string_view broker, std::string_view instance,
                            std::string_view modelId) {
  const std::string where = "namespace \"" + std::string(instance) + "\"";
  if (!brokerReached) return "zup: no message bus broker answers at " + std::string(broker) + " (" + where + "); nothing run";
  return "zup: no simulator on the bus (broker " + std::string(broker) + ", " + where + ", model id \"" +
         std::string(modelId) + "\"); nothing run";
}

std::vector<std::string> sourcePieces(std::string_view text) {
  std::vector<std::string> pieces;
  while (!text.empty()) {
    const size_t newline = text.substr(0, kMaxLinePiece).find('\n');
    const size_t length = newline == std::string_view::npos ? std::min(text.size(), kMaxLinePiece) : newline + 1;
    std::string_view piece = text.substr(0, length);
    text.remove_prefix(length);
    if (piece.ends_with('\n')) piece.remove_suffix(1);
    if (newline != std::string_view::npos && piece.ends_with('\r')) piece.remove_suffix(1);
    pieces.emplace_back(piece);
  }
  return pieces;
}

int startRun(ProgramList program, std::string_view sourceText) {
  AppState& app = appState();
  SimLinkState& link = simLink();
  adoptSettings(app);

  link.simulatorAddress = app.appPort->log_on(kClassSimulator, -1, nullptr, false);
  if (link.simulatorAddress == 0) {
    reportMissingPeer(app);
    return 1;
  }
  followSimulatorStatus();
  vyxInitialize("ZUP", nullptr, 4, 0);
  watchSignals();
  loadEnvironment(0);
  link.simulatorLost = onSimulatorLost;
  zelqRegisterBusLost(onBusLost);
  vyxAddTimeoutWithin(kSimulatorWatchMs, kHousekeepingLeewayMs, watchSimulator);
  startMessageTick();
  requestStatus(true);
  zelqRegisterNonReply(onUnsolicitedMessage);
  if (app.settings.strict) {
    if (!strictStart(program)) return 1;
  } else if (modelStatus() != 0) {
    checkModelVariables();
  }

  if (app.settings.operatorLink) {
    link.operatorAddress = app.appPort->log_on(kClassOperator, -1, nullptr, true);
  }
  installOperatorBusLink();
  if (operatorConnected()) operatorLink().scriptText(app.sourceName, sourcePieces(sourceText));
  if (app.settings.logFileName) openLogFile(*app.settings.logFileName);
  if (app.settings.instanceLink) link.instanceAddress = app.appPort->log_on(kClassInstance, -1, nullptr, false);
  operatorLink().runStart();

  if (program.first() == nullptr) return 0;
  runTopLevel(program);
}

}  // namespace zup
