// lang/statement.h: the statement record, its parse state and status.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lang/expression.h"
#include "lang/program_list.h"
#include "lang/token.h"

namespace zup {

// Where the statement parser stands in a record. The values are fixed.
enum class ParseState : int8_t {
  Start = 0,              // waiting for the first token
  InExpression = 1,       // collecting a bracketed argument list or an assignment value
  ExpectOpenBracket = 2,  // waiting for the ( after a keyword or command word
  ExpectAssign = 3,       // waiting for the = of an assignment
  NameArguments = 4,      // collecting the label name of goto or label
};

enum class StatementStatus : int8_t {
  Open = 0,      // still reading, or closed by the compile driver at the end of its line
  Failed = 1,    // an error was reported on the head
  Complete = 2,  // completed itself (a lone keyword, or the bracket closing its argument list)
};

// The run-time state of an every statement; kept apart, since few statements are one.
struct EveryTimes {
  double nextDue = 0.0;  // due time of the next pass (0 before the first pass)
  double period = 0.0;   // the period, evaluated at the first pass
};

// One statement of the program. The compile driver creates it empty, the statement parser
// fills it, the compile driver links it; the interpreter owns the run-time fields. What only
// the reading of a statement needs (its work list, its bracket depth) stays in the parser.
// Links name ProgramNodes of the same ProgramList, never records.
//
// The fields are ordered by size so that the record packs without holes, and the three flags
// share one byte: a program keeps one record per statement.
struct StatementRecord {
  Token head;                    // first token after skipped dollar names; decides the form
  ProgramNode* link = nullptr;   // where control goes when this statement jumps
  ProgramNode* partner = nullptr;  // elseif/else/end: the branch or loop continued or closed; set = claimed
  std::unique_ptr<EveryTimes> every;     // run time: made by the first pass of an every; none elsewhere
  std::unique_ptr<std::string[]> items;  // run time: item list of forlist, itemCount entries
  // Parsed arguments (one tree, chained by next), or empty. The counter after it sits in its tail
  // padding: no_unique_address lets the compiler reuse that space.
  [[no_unique_address]] GrowArray<ExpressionTree> arguments;
  int32_t counter = 0;           // run time: count of for and forlist
  int32_t itemCount = 0;         // run time: number of entries in items
  ParseState parseState = ParseState::Start;
  StatementStatus status = StatementStatus::Open;
  uint8_t isLoopEnd : 1 = 0;     // 1 on an end closing while, for, forlist or every
  uint8_t isAssignment : 1 = 0;  // 1 once the = of an assignment has been read
  uint8_t fired : 1 = 0;         // run time: the trigger of at/after/when has been seen

  bool isKeyword(StatementKeyword k) const { return head.isKeyword(k); }

  // The run-time times of an every, made at the first call.
  EveryTimes& everyTimes() {
    if (!every) every = std::make_unique<EveryTimes>();
    return *every;
  }
};

static_assert(sizeof(StatementRecord) <= 104, "a program keeps one record per statement");

}  // namespace zup
