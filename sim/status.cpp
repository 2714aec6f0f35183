// sim/status.cpp: status requests, the reading of status messages, and the model time they carry.
#include "sim/status.h"

#include <optional>
#include <string>
#include <string_view>

#include "eval/model_name.h"
#include "platform/event_loop.h"
#include "sim/link_state.h"
#include "sim/model_time_timers.h"
#include "sim/set_batch.h"

namespace zup {

namespace {

constexpr std::string_view kStatusTemplate = "rvivrvrvrv";  // time, status, three unused reals
constexpr int kEntryItems = 5;

// The default model id as the text it stands for: up to its first zero character.
std::string_view defaultModelIdText() {
  std::string_view id = defaultModelId();
  return id.substr(0, id.find('\0'));
}

// Multi-model form: moves the port to the five items of the entry of the default model id.
// False when there is no such entry (n of 0 or less included) or the entries do not read.
bool seekDefaultEntry(zelqMsgPort& port) {
  int count = 0;
  if (!port.pop(count, kPopDefault)) return false;
  const std::string_view wanted = defaultModelIdText();
  for (int entry = 0; entry < count; ++entry) {
    std::string id;
    if (!port.pop(id, kPopDefault, -1)) return false;
    if (id == wanted) return true;
    if (!port.seek(1, kEntryItems, 100)) return false;
  }
  return false;
}

// The five items of one model's status: time, status and three reals that are not used.
struct StatusEntry {
  double time = 0.0;
  int status = 0;
};

// Pops one entry, item by item, each of the template's type ("rvivrvrvrv"); nothing when one
// does not fit. The library's check_template covers every remaining item, so an entry of the
// multi-model form that is followed by others is checked this way.
std::optional<StatusEntry> popEntry(zelqMsgPort& port) {
  StatusEntry entry;
  double unused = 0.0;
  bool fits = port.pop(entry.time, kPopDefault) && port.pop(entry.status, kPopDefault);
  for (int i = 0; fits && i < 3; ++i) fits = port.pop(unused, kPopDefault);
  if (!fits) return std::nullopt;
  return entry;
}

}  // namespace

void requestStatus(bool wait) {
  flushModelSets();  // the status a run waits for comes after its writes
  SimLinkState& link = simLink();
  zelqMsgPort port;
  if (wait) {
    zelqMsgPort* reply = zelqRequestBlock(port, link.simulatorAddress, kOpStatus, blankModelId,
                                          kStatusLimit, vyx1Event);
    if (reply) onStatusMessage(reply);
    return;
  }
  const int64_t now = link.wallSeconds();
  if (link.statusRequestPending && now == link.lastStatusRequestSecond) return;
  link.statusRequestPending = true;
  link.lastStatusRequestSecond = now;
  zelqRequest(port, link.simulatorAddress, kOpStatus, blankModelId, onStatusReply, nullptr);
}

void onStatusMessage(zelqMsgPort* port) {
  SimLinkState& link = simLink();
  link.statusRequestPending = false;
  if (!port) return;
  std::optional<StatusEntry> entry;
  if (port->ctype() == kItemInteger) {
    if (seekDefaultEntry(*port)) entry = popEntry(*port);
  } else if (port->check_template(kStatusTemplate)) {
    entry = popEntry(*port);
  }
  if (!entry) return;

  const int32_t previous = link.modelStatus;
  link.modelTime = entry->time;
  link.modelStatus = entry->status;
  if (previous == 0 && entry->status != 0) {
    link.statusActivated = true;
    wakeMessageTick();  // the start check runs from the tick, also after a waiting request
  }
  if (link.startModelTime == -1.0) link.startModelTime = entry->time;
  runModelTimeTimers();
}

void onStatusReply(zelqMsgPort* port, void*, int) { onStatusMessage(port); }

int takeStatusActivated() {
  SimLinkState& link = simLink();
  if (!link.statusActivated) return 0;
  link.statusActivated = false;
  return 1;
}

bool linkNeedsTick() {
  const SimLinkState& link = simLink();
  return !link.statusPushed || link.statusActivated || link.pendingTypeReplies > 0;
}

void wakeMessageTick() {
  if (simLink().wakeTick != nullptr) simLink().wakeTick();
}

double modelTime() { return simLink().modelTime; }
double startModelTime() { return simLink().startModelTime; }
int32_t modelStatus() { return simLink().modelStatus == -1 ? 0 : simLink().modelStatus; }
int simulatorAddress() { return simLink().simulatorAddress; }

void followSimulatorStatus() {
  SimLinkState& link = simLink();
  const int simulator = link.simulatorAddress;
  if (link.followedSimulator == simulator) return;
  if (link.followedSimulator != 0) zelqFollowShared(link.followedSimulator, false);
  link.followedSimulator = 0;
  if (simulator == 0 || (zelqPeerFeatures(simulator) & kFeatureStatusTopic) == 0) return;
  zelqFollowShared(simulator, true);
  link.followedSimulator = simulator;
}

bool checkSimulator() {
  SimLinkState& link = simLink();
  // During a broker outage the simulator's presence is not known; the bus ends the run when the
  // broker stays away, and a simulator that did not come back is judged once the outage is over.
  if (link.simulatorAddress != 0 && (zelqPeerPresent(link.simulatorAddress) || zelqBusOutage())) return true;
  if (link.simulatorLost != nullptr) link.simulatorLost();
  return link.simulatorAddress != 0 && zelqPeerPresent(link.simulatorAddress);
}

}  // namespace zup
