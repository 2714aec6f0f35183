// exec/sequence_steps.h: the steps of one run of a statement sequence: its records as reached, their successors and settled quick forms.
//
// runSequence follows these instead of the list: a step knows the step after it and the step its
// link jumps to, so a pass through a loop costs no list walk. The steps are made as the run first
// reaches each record and live only as long as that run, so a compiled program that never runs
// holds none of them.
#pragma once

#include <cstdint>
#include <deque>
#include <unordered_map>

#include "eval/expression_code.h"
#include "lang/program_list.h"
#include "lang/statement.h"

namespace zup {

// What a step does: the general forms run the record as executeStatement would; the quick forms
// are an assignment or a condition whose tree was seen to take the evaluator's quick path, with
// its code (and target record) kept in the step.
enum class StepOp : uint8_t {
  Finish,          // no record: the run has gone off the end of the list (or to an empty node)
  Event,           // at, after, when: registered, then on at the link
  Assign,          // an assignment not (yet) settled into a quick form
  Condition,       // if, elseif, while not (yet) settled into a quick form
  Statement,       // for, forlist, every, stop, abort and commands
  Advance,         // a record that does nothing but note its line: else, end, label, dollar names
  Jump,            // break and goto: on at the link
  AdvanceUnlined,  // Advance and Jump of a record without a line (compiler-made): the line stays
  JumpUnlined,
  // The quick forms, by the form of the tree (QuickState): the commonest get a step kind of their
  // own, so that running one costs a single dispatch.
  QuickAssign,             // an assignment of any other quick form
  QuickAssignLeaf,         // x = 1, x = "text"
  QuickCopy,               // x = y, y a script variable
  QuickAssignBinary,       // x = a op b
  QuickCondition,          // a condition of any other quick form
  QuickConditionEquality,  // two leaves compared for equality or inequality
  QuickConditionBinary,    // if (a op b)
};
inline constexpr StepOp kLastStepOp = StepOp::QuickConditionBinary;  // keep it the last one above

struct SequenceStep {
  StatementRecord* record = nullptr;     // none for Finish
  ProgramNode* node = nullptr;           // the node of the record (may be none for Finish)
  ExpressionCode* code = nullptr;        // quick forms: the tree's code
  VariableRecord* target = nullptr;      // quick assignments: the record assigned to
  // The quick forms of one leaf or two (QuickAssignLeaf, QuickCopy and the Binary and Equality
  // forms): the leaves' values where they lie, a bound record's or `constant` (at most one).
  const Value* left = nullptr;
  const Value* right = nullptr;
  Value constant;
  SequenceStep* next = nullptr;          // the step the list's next() gives after this one; none until resolved
  SequenceStep* jump = nullptr;          // the step at the record's link (the next one for none); none until resolved
  int32_t line = 0;                      // the record's line, for noteRunLine (above 0 but in the unlined forms)
  StepOp op = StepOp::Finish;
  NumericKind numeric = NumericKind::Unknown;  // the Binary forms: the operator on the real views
  bool equal = false;                          // QuickConditionEquality: the operator is =, not <>
};

// The steps of one run of `list`. Steps never move while the run adds more: runSequence holds
// them by address.
class SequenceSteps {
 public:
  explicit SequenceSteps(ProgramList& list) : list_(list) { restart(); }

  // The step of `node` (none gives a Finish step), made at its first use.
  SequenceStep* locate(ProgramNode* node);

  // The step after `step`, as the list's next() from its node gives it. Links pass over silent
  // steps (see isSilent) to the first step that does something.
  SequenceStep* next(SequenceStep* step) { return step->next ? step->next : resolveNext(step); }

  // The step at `step`'s link; the next step when it has none.
  SequenceStep* jump(SequenceStep* step) { return step->jump ? step->jump : resolveJump(step); }

  // Resolves both of `step`'s successors now, so that a quick form follows them as they are.
  void link(SequenceStep* step) {
    next(step);
    jump(step);
  }

  // Whether the steps still hold: the list steps as it did when they were made, and the
  // bindings of their quick forms belong to the evaluation state of `epoch`.
  bool valid(uint64_t epoch) const { return list_.windowEnd() == windowEnd_ && epoch == epoch_; }

  // Drops every step, for a list whose window moved or an evaluation state that was replaced.
  void restart();

 private:
  // A chain of silent steps longer than this (or a cycle of them) is left to run step by step.
  static constexpr int kMaxSilentHops = 16;

  // A step that does nothing in either form of the loop: an Advance or Jump of a compiler-made
  // record (line -1) notes no line, and the trace passes it over.
  static bool isSilent(const SequenceStep& step) {
    return (step.op == StepOp::AdvanceUnlined || step.op == StepOp::JumpUnlined) && step.line == -1;
  }

  SequenceStep* nextOf(const SequenceStep* step);  // the step of the node after step's, as made
  SequenceStep* jumpOf(const SequenceStep* step);  // the step at step's link (next for none), as made
  SequenceStep* pastSilent(SequenceStep* step);     // the first step from `step` on that is not silent
  SequenceStep* resolveNext(SequenceStep* step);
  SequenceStep* resolveJump(SequenceStep* step);

  ProgramList& list_;
  ProgramNode* windowEnd_ = nullptr;  // the list's window end when the steps were made
  uint64_t epoch_ = 0;                // the evaluation state their quick forms are bound in
  std::deque<SequenceStep> steps_;
  std::unordered_map<const ProgramNode*, SequenceStep*> index_;
};

}  // namespace zup
