// exec/events.h: the registry of at, after and when blocks, the periodic check that runs them, and the running flag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lang/program_list.h"
#include "lang/statement.h"
#include "platform/event_loop.h"
#include "platform/protocol.h"

namespace zup {

inline constexpr int64_t kEventCheckMs = 200;   // period of the check while blocks are pending

// One registration of an event statement. Entries are never removed.
struct EventRecord {
  ProgramList* list = nullptr;  // the program list holding the event statement; not owned
  ProgramNode* node = nullptr;  // the event statement's node
  int32_t done = 0;             // 1 once the block has run
};

// The event scheduler's record.
struct EventState {
  std::vector<EventRecord> eventRecords;  // in registration order; a running block may append
  vyxTimeoutId eventCheckTimeout = 0;     // the pending check's timeout; 0 when none is armed
};

EventState& eventState();

// Forgets every registration and cancels the pending check (tests). The timers of at and after
// statements belong to the simulator link and are reset with it.
void resetEventState();

// The running flag: set while a statement sequence runs (the sequential part, or an event block
// being tested and run). While it is set no event block starts.
bool interpreterBusy();
void setInterpreterBusy(bool busy);

// True for a record headed by the keyword at, after or when: such records are registered, never
// executed. The statement loop asks this of every keyword statement, so it is one mask test.
inline bool isEventStatement(const StatementRecord& record) {
  constexpr auto bit = [](StatementKeyword k) { return uint32_t{1} << static_cast<uint8_t>(k); };
  constexpr uint32_t kEventKeywords =
      bit(StatementKeyword::At) | bit(StatementKeyword::After) | bit(StatementKeyword::When);
  const auto index = static_cast<uint8_t>(record.head.keyword);  // None (-1) gives 255
  return record.head.kind == TokenKind::Keyword && index < 32 && ((kEventKeywords >> index) & 1) != 0;
}

// Registers the event statement `record`, whose node is `list`'s cursor node: at and after get a
// model-time timer at their due time (after counts from the first model time of the run), the
// operator interface gets 509. The caller goes on at the record's link (the node after the block).
void registerEvent(ProgramList& list, StatementRecord& record);

// The periodic check: unless a sequence runs, checks the entries registered so far that have not
// run, in registration order; then re-arms itself for 200 ms while any entry is pending. Only one
// check is ever armed: a call replaces the one pending.
void checkEvents();

// Tests the trigger of entry `index` (unless a pushed status leaves at and after to their
// timers), runs its block when it has fired, and reports 511. An abort in the block ends the
// process. By index, since the block may append entries.
void checkEvent(size_t index);

// The model-time timer callback of an at or after statement (`argument` is its StatementRecord):
// marks it fired and has the check run at once.
void onEventTime(void* argument);

// Registered blocks that have not run yet. The liveness check keeps the process alive while
// this is above 0.
int32_t pendingEventCount();

}  // namespace zup
