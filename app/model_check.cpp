// app/model_check.cpp: the dry-run check against the simulator (-check) and the strict start (-strict).
#include "app/model_check.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>

#include "app/app_state.h"
#include "app/run_loop.h"
#include "eval/model_name.h"
#include "eval/variable_table.h"
#include "platform/event_loop.h"
#include "sim/link_state.h"
#include "sim/model_link.h"
#include "sim/run_warnings.h"
#include "sim/start_check.h"
#include "sim/status.h"

namespace zup {

namespace {

bool isUnknown(const VariableRecord* record) { return !record || record->value.type == ValueType::TypeUnset; }

std::string_view typeName(ValueType type) {
  switch (type) {
    case ValueType::TypeInteger: return "integer";
    case ValueType::TypeReal: return "real";
    case ValueType::TypeString: return "text";
    case ValueType::TypeUnset: break;
  }
  return "unknown";
}

// The check's own tick: status polls and the dispatch of replies, without the run's start check.
void checkTick() {
  if (!simLink().statusPushed) requestStatus(false);
  zelqScheduler(kSchedulerMask);
  vyxAddTimeout(kTickMs, checkTick);
}

}  // namespace

int64_t readyWaitSeconds() {
  const char* text = std::getenv("ZUP_CHECK_WAIT");
  if (!text || !*text) return kDefaultReadyWaitSeconds;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  return (*end == '\0' && value >= 0) ? value : kDefaultReadyWaitSeconds;
}

bool awaitSimulatorReady(int64_t limitSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
  // Wakes the wait at the deadline: the message tick, which would have, stops while it has nothing to do.
  constexpr int64_t kLongestWakeSeconds = 1'000'000;  // keeps the milliseconds in range
  const vyxTimeoutId wake = vyxAddTimeout(std::min(limitSeconds, kLongestWakeSeconds) * 1000, [] {});
  while (modelStatus() == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      std::cerr << "zup: the simulator's status did not become non-zero within " << limitSeconds << " s"
                << std::endl;
      vyxCancelTimeout(wake);
      return false;
    }
    vyx1Event();
  }
  vyxCancelTimeout(wake);
  return true;
}

size_t reportUnknownModelVariables(std::ostream& out, std::string_view fileName, const ModelVariableUses& uses) {
  size_t unknown = 0;
  for (const ModelVariableUse& use : uses.checkable) {
    if (!isUnknown(findVariable(use.name))) continue;
    ++unknown;
    for (int32_t line : use.lines) out << fileName << ':' << line << ": unknown model variable {" << use.name << "}\n";
  }
  out.flush();
  return unknown;
}

int checkAgainstSimulator(ProgramList& program) {
  AppState& app = appState();
  setDefaultModelId(std::string_view(app.settings.defaultModelId.data()));
  simLink().simulatorAddress = app.appPort->log_on(kClassSimulator, -1, nullptr, false);
  if (simLink().simulatorAddress == 0) {
    std::cerr << "zup: no simulator on the bus" << std::endl;
    return 1;
  }
  followSimulatorStatus();
  vyxAddTimeout(kFirstTickMs, checkTick);
  requestStatus(true);
  zelqRegisterNonReply([](int opcode, zelqMsgPort* port) {
    if (opcode == kOpStatus) onUnsolicitedStatus(port);
  });
  if (!awaitSimulatorReady(readyWaitSeconds())) return 1;
  typeModelVariables();

  const ModelVariableUses uses = collectModelVariableUses(program);
  size_t known = 0;
  for (const ModelVariableUse& use : uses.checkable) {
    const VariableRecord* record = findVariable(use.name);
    if (isUnknown(record)) continue;
    ++known;
    std::cout << '{' << use.name << "} " << typeName(record->value.type) << '\n';
  }
  const size_t unknown = reportUnknownModelVariables(std::cout, app.sourceName, uses);
  for (const ModelVariableUse& use : uses.substituted) {
    std::cout << app.sourceName << ':' << use.lines.front() << ": {" << use.name
              << "} is not checkable: its name is made at run time\n";
  }
  std::cout << "zup -check: " << known << " known, " << unknown << " unknown, " << uses.substituted.size()
            << " not checkable" << std::endl;
  return unknown == 0 ? 0 : 1;
}

bool strictStart(ProgramList& program) {
  if (!awaitSimulatorReady(readyWaitSeconds())) {
    std::cerr << "zup: -strict: nothing run" << std::endl;
    return false;
  }
  // A change of the status from 0 seen by the tick inside the wait has run the check already.
  if (!runWarnings().typeCheckRan) checkModelVariables();
  const size_t unknown =
      reportUnknownModelVariables(std::cerr, appState().sourceName, collectModelVariableUses(program));
  if (unknown == 0) return true;
  std::cerr << "zup: -strict: " << unknown << " unknown model variable(s), nothing run" << std::endl;
  return false;
}

}  // namespace zup
