// exec/events.cpp: event registration, the 200 ms check, running a fired block, and the running flag.
#include "exec/events.h"

#include "eval/evaluator.h"
#include "eval/value.h"
#include "exec/interpreter.h"
#include "exec/operator_link.h"
#include "exec/run_state.h"
#include "sim/link_state.h"
#include "sim/model_time_timers.h"
#include "sim/run_warnings.h"
#include "sim/status.h"

namespace zup {

namespace {

// Evaluates the event statement's argument tree from its root; the zero value when it has none.
Value evaluateArgument(StatementRecord& record) {
  ExpressionTree* tree = record.arguments.at(0);
  if (!tree) return newZero();
  tree->moveCursorToRoot();
  return evaluateExpression(*tree);
}

// Cancels the pending check, if any. A check that is running has already left the loop's table.
void disarmCheck() {
  EventState& state = eventState();
  vyxCancelTimeout(state.eventCheckTimeout);
  state.eventCheckTimeout = 0;
}

// Replaces the pending check, if any, by one after `milliseconds`: there is never more than one,
// also when a check armed from a nested dispatch inside a block meets the re-arming of the check
// that runs the block. The periodic check runs in a message tick's wake-up; one that an event
// time asked for runs at once.
void armCheck(int64_t milliseconds) {
  disarmCheck();
  const int64_t leeway = milliseconds > 0 ? kHousekeepingLeewayMs : 0;
  eventState().eventCheckTimeout = vyxAddTimeoutWithin(milliseconds, leeway, checkEvents);
}

bool isTimedEvent(const StatementRecord& record) {
  return record.isKeyword(StatementKeyword::At) || record.isKeyword(StatementKeyword::After);
}

// Sets `fired` when the trigger holds now; never clears it. A when whose condition needed a model
// variable that could not be fetched does not fire.
void testTrigger(StatementRecord& record) {
  noteRunLine(record.head.line);
  const Value value = evaluateArgument(record);
  bool holds = false;
  if (record.isKeyword(StatementKeyword::When)) {
    holds = value.intValue != 0 && !fetchFailed();
  } else if (record.isKeyword(StatementKeyword::At)) {
    holds = modelTime() >= value.realValue;
  } else if (record.isKeyword(StatementKeyword::After)) {
    holds = modelTime() - startModelTime() >= value.realValue;
  }
  if (holds) record.fired = 1;
}

// Runs the block after the event statement with the loop of the sequential part; an abort ends
// the process here.
void runBlock(ProgramList& list, const StatementRecord& record) {
  operatorLink().lineTrace(record.head.line);
  list.next();
  if (runSequence(list) == SequenceEnd::Aborted) abortRun();
}

}  // namespace

EventState& eventState() {
  static EventState state;
  return state;
}

void resetEventState() {
  disarmCheck();
  eventState() = EventState{};
}

bool interpreterBusy() { return execState().interpreterBusy; }

void setInterpreterBusy(bool busy) { execState().interpreterBusy = busy; }

void registerEvent(ProgramList& list, StatementRecord& record) {
  if (isTimedEvent(record)) {
    const double time = evaluateArgument(record).realValue;
    const double due = record.isKeyword(StatementKeyword::At) ? time : startModelTime() + time;
    addModelTimeTimer(kTimerAtTime, due, onEventTime, &record);
  }
  operatorLink().eventRegistered(record.head.line);
  eventState().eventRecords.push_back(EventRecord{&list, list.cursorNode(), 0});
}

void checkEvents() {
  if (!interpreterBusy()) {
    // Entries that the blocks run here append wait for the next pass.
    const size_t count = eventState().eventRecords.size();
    for (size_t i = 0; i < count; ++i) {
      if (eventState().eventRecords[i].done == 0) checkEvent(i);
    }
  }
  if (pendingEventCount() > 0) {
    armCheck(kEventCheckMs);
  } else {
    disarmCheck();
  }
}

void checkEvent(size_t index) {
  setInterpreterBusy(true);
  const EventRecord entry = eventState().eventRecords[index];
  StatementRecord* record = entry.list->seek(entry.node);
  if (record != nullptr) {
    if (!(isTimedEvent(*record) && simLink().statusPushed)) testTrigger(*record);
    if (record->fired) {
      runBlock(*entry.list, *record);
      eventState().eventRecords[index].done = 1;
    }
  }
  setInterpreterBusy(false);
  operatorLink().eventChecked();
}

void onEventTime(void* argument) {
  static_cast<StatementRecord*>(argument)->fired = 1;
  armCheck(0);
}

int32_t pendingEventCount() {
  int32_t pending = 0;
  for (const EventRecord& entry : eventState().eventRecords) pending += entry.done == 0;
  return pending;
}

}  // namespace zup
