// exec/interpreter.h: executing statement records one at a time, the line trace, waiting, and the sequence loop.
#pragma once

#include <cstdint>

#include "lang/program_list.h"
#include "lang/statement.h"
#include "platform/protocol.h"

namespace zup {

// Where execution goes on after a statement.
struct StepResult {
  enum class Kind : int32_t {
    Advance = 0,  // the node after the current one
    Stop = -1,    // end the statement sequence (stop, and the stop closing an event block)
    Abort = -2,   // end the process: "Aborting!"
    Jump = 1,     // continue at `node` (a jump, a loop, a branch not taken)
  };
  Kind kind = Kind::Advance;
  ProgramNode* node = nullptr;  // Jump only

  static StepResult advance() { return {}; }
  static StepResult stop() { return {Kind::Stop, nullptr}; }
  static StepResult abort() { return {Kind::Abort, nullptr}; }
  // A link that is none means Advance.
  static StepResult jumpTo(ProgramNode* node) { return node ? StepResult{Kind::Jump, node} : advance(); }

  bool operator==(const StepResult&) const = default;
};

// Carries out one record (after its line trace) and says where execution goes on. Never used
// for at, after and when: the sequence loop registers those.
StepResult executeStatement(StatementRecord& record);

// Reports the record's line (the operator link's line trace, 508) when an operator interface is
// connected, the line is not -1 (compiler-made records) and the record is not an end.
void traceLine(const StatementRecord& record);

// Sets `flag`, then dispatches toolkit events one at a time until a callback has cleared it.
void waitUntilCleared(bool& flag);

// How a sequence run by runSequence ended.
enum class SequenceEnd {
  Finished,  // ran off the end of the list, or reached a node without a statement
  Stopped,   // a statement gave Stop
  Aborted,   // a statement gave Abort; the caller ends the process
};

// Runs statements from `list`'s cursor node: event statements are registered and skipped to
// their link, every other record is executed and its StepResult followed. Waiting toolkit
// events are dispatched after the first statement and then every 128 statements of the loop's
// quick forms or 32 others (see kFlushBudget).
SequenceEnd runSequence(ProgramList& list);

}  // namespace zup
