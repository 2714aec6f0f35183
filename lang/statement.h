// lang/statement.h: the statement record, its parse state and status.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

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

// The run-time times of an every statement.
struct EveryTimes {
  double nextDue = 0.0;  // due time of the next pass (0 before the first pass)
  double period = 0.0;   // the period, evaluated at the first pass
};

// The run-time state of a loop statement (for, forlist, every); kept apart, since few statements
// are one.
struct LoopState {
  EveryTimes every;                      // every
  std::unique_ptr<std::string[]> items;  // forlist: its item list, itemCount entries
  int32_t counter = 0;                   // for and forlist: the passes left
  int32_t itemCount = 0;                 // forlist: the number of entries in items
};

// One pointer's room for either of two things no statement needs both of: the partner of an
// elseif, else or end (the branch or loop it continues or closes) and the run-time state of a
// loop (for, forlist, every), which it owns. The low bit of the word tells them apart.
class PartnerOrLoop {
 public:
  PartnerOrLoop() = default;
  PartnerOrLoop(PartnerOrLoop&& other) noexcept : bits_(std::exchange(other.bits_, 0)) {}
  PartnerOrLoop& operator=(PartnerOrLoop&& other) noexcept {
    if (this != &other) {
      drop();
      bits_ = std::exchange(other.bits_, 0);
    }
    return *this;
  }
  ~PartnerOrLoop() { drop(); }

  ProgramNode* partner() const { return holdsLoop() ? nullptr : reinterpret_cast<ProgramNode*>(bits_); }
  void setPartner(ProgramNode* node) {
    drop();
    bits_ = reinterpret_cast<uintptr_t>(node);
  }

  // The loop state, made at the first call (in place of a partner, which a loop has none of).
  LoopState& loop() {
    if (!holdsLoop()) bits_ = reinterpret_cast<uintptr_t>(std::make_unique<LoopState>().release()) | kLoopBit;
    return *loopState();
  }

 private:
  static constexpr uintptr_t kLoopBit = 1;  // both pointees are aligned to 8, so the bit is free
  static_assert(alignof(LoopState) > kLoopBit && alignof(ListNode<StatementRecord>) > kLoopBit);

  bool holdsLoop() const { return (bits_ & kLoopBit) != 0; }
  LoopState* loopState() const { return reinterpret_cast<LoopState*>(bits_ & ~kLoopBit); }
  void drop() {
    if (holdsLoop()) std::unique_ptr<LoopState>{loopState()};  // frees it
    bits_ = 0;
  }

  uintptr_t bits_ = 0;  // a ProgramNode*, or a LoopState* with kLoopBit set; 0 for neither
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
  PartnerOrLoop partnerOrLoop;   // read and set through partner() and loopState()
  // Parsed arguments (one tree, chained by next), or empty. The one-byte fields after it sit in
  // its tail padding: no_unique_address lets the compiler reuse that space.
  [[no_unique_address]] StatementArguments arguments;
  ParseState parseState = ParseState::Start;
  StatementStatus status = StatementStatus::Open;
  uint8_t isLoopEnd : 1 = 0;     // 1 on an end closing while, for, forlist or every
  uint8_t isAssignment : 1 = 0;  // 1 once the = of an assignment has been read
  uint8_t fired : 1 = 0;         // run time: the trigger of at/after/when has been seen

  bool isKeyword(StatementKeyword k) const { return head.isKeyword(k); }

  // elseif/else/end: the branch or loop continued or closed, set by the compile driver; set =
  // claimed. None on every other statement.
  ProgramNode* partner() const { return partnerOrLoop.partner(); }
  void setPartner(ProgramNode* node) { partnerOrLoop.setPartner(node); }

  // Run time: the state of a loop (for, forlist, every), made at the first call; none elsewhere.
  LoopState& loopState() { return partnerOrLoop.loop(); }
  EveryTimes& everyTimes() { return loopState().every; }
};

static_assert(sizeof(StatementRecord) <= 64, "a program keeps one record per statement");

}  // namespace zup
