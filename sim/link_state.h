// sim/link_state.h: the process-wide state of the simulator link: peer addresses, status and model time.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <vector>
#include <string_view>

#include "sim/model_time_timers.h"

namespace zup {

struct VariableRecord;

// Model id of requests and messages that concern no particular model (status, operator interface).
inline constexpr std::string_view blankModelId = "   ";

// Seconds of the system clock; replaceable so that tests can step through seconds.
using WallSecondsFn = int64_t (*)();
int64_t systemSeconds();

// The one record of the simulator link. Addresses are those that log_on gave; 0: not connected.
struct SimLinkState {
  int simulatorAddress = 0;   // the simulator (class 0x10000), set once by the run-mode start-up
  int operatorAddress = 0;    // the operator interface (class 0x40000), 0 with -nomm or none found
  int instanceAddress = 0;    // the instance (class 0x400000), 0 unless -instance asked for it

  double modelTime = 0.0;          // model time of the last accepted status message
  double startModelTime = -1.0;    // model time of the first accepted status message; -1.0 until then
  int32_t modelStatus = -1;        // status of the last accepted status message; -1: not yet known
  bool statusActivated = false;    // an accepted message changed the status from exactly 0 to non-zero
  bool statusRequestPending = false;   // a request sent without waiting is still unanswered
  int64_t lastStatusRequestSecond = -1;  // system second of the last request sent without waiting; -1: none
  bool statusPushed = false;       // the simulator has sent a status message on its own
  int followedSimulator = 0;       // the simulator whose shared status topic we follow; 0: none

  int32_t pendingTypeReplies = 0;  // start check: type requests whose reply handler has not run
  // Start check: the records asked about in each read-many request still unanswered, by the key
  // its reply handler gets (a late reply after a reset finds nothing and types nothing).
  std::map<uintptr_t, std::vector<VariableRecord*>> typeBatches;
  uintptr_t lastTypeBatch = 0;

  std::list<ModelTimeTimer> modelTimeTimers;  // pending timers, in the order they were added
  ModelTimeTimerId nextTimerId = 1;

  WallSecondsFn wallSeconds = &systemSeconds;

  // Runs when the simulator has gone: ends the run, or logs on to one that came back and sets
  // simulatorAddress. None: the link only reports it gone.
  void (*simulatorLost)() = nullptr;  // the clock of the status poll and the start check wait
  // Wakes the run's message tick, which stops while it has nothing to do, when the link comes to
  // have work for it (linkNeedsTick). None: no tick to wake, or one that never stops.
  void (*wakeTick)() = nullptr;
};

// The record lives at namespace scope: the interpreter reads it for every statement, and a
// function-local static would cost an initialisation guard each time.
inline SimLinkState simLinkState;
inline SimLinkState& simLink() { return simLinkState; }

// Puts the record back to its start: addresses 0, status unknown, no timers (tests).
void resetSimLink();

}  // namespace zup
