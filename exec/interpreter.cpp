// exec/interpreter.cpp: the statement forms: assignments, branches, loops, jumps, stop and abort.
#include "exec/interpreter.h"

#include <cmath>
#include <string>

#include "eval/eval_state.h"
#include "eval/evaluator.h"
#include "eval/quick_eval.h"
#include "eval/variable_access.h"
#include "exec/commands.h"
#include "exec/events.h"
#include "exec/operator_link.h"
#include "exec/run_state.h"
#include "exec/sequence_steps.h"
#include "platform/event_loop.h"
#include "sim/link_state.h"
#include "sim/model_link.h"
#include "sim/model_time_timers.h"
#include "sim/run_warnings.h"
#include "sim/status.h"

namespace zup {

namespace {

// runSequence dispatches waiting toolkit events after the first statement and then whenever the
// statements since the last flush have spent kFlushBudget: a quick step (one that runs in the loop
// itself) spends 1, any other kGeneralStepCost, so a loop of quick steps flushes every 128
// statements and one of commands every 32. A flush reads the clock, which costs more than a few
// statements of a compute loop; the first one keeps what became due while the sequence was being
// reached (the start-up tick, the start check) ahead of the sequence's later statements, as a
// flush after every statement would. Due work waits at most kFlushBudget statements longer.
constexpr uint32_t kFlushBudget = 128;
constexpr uint32_t kGeneralStepCost = 4;

// The loop variable of a forlist without a second argument.
constexpr std::string_view kDefaultListVariable = "list";

// An assignment: the argument's value into the variable named by the head. This and
// evaluateArgumentReal are always inline, so that the quick path makes no call.
[[gnu::always_inline]] inline void assignArgument(StatementRecord& record) {
  ExpressionTree* tree = record.arguments.at(0);
  if (!tree) return assignVariable(record.head, newZero());
  tree->moveCursorToRoot();
  if (ExpressionCode* code = quickCode(*tree)) {
    if (VariableRecord* target = quickTarget(*code, record.head)) return quickAssign(*code, *target);
  }
  assignExpression(record.head, *tree);
}

// The real view of the argument, for statements that need only a number: no Value is built on
// the way. Its integer view is truncateToInteger of it, as for every value.
[[gnu::always_inline]] inline double evaluateArgumentReal(StatementRecord& record) {
  ExpressionTree* tree = record.arguments.at(0);
  if (!tree) return 0.0;
  tree->moveCursorToRoot();
  if (ExpressionCode* code = quickCode(*tree)) return quickReal(*code);
  return evaluateExpressionReal(*tree);
}

// The integer view of the argument is not 0: truncation gives 0 exactly for |x| < 1 and for
// not-a-number, and saturates everything else (infinities included) away from 0.
bool conditionHolds(StatementRecord& record) {
  return std::fabs(evaluateArgumentReal(record)) >= 1.0;
}

// if, elseif, while: on when the condition holds, else to the next branch or the end.
StepResult executeCondition(StatementRecord& record) {
  return conditionHolds(record) ? StepResult::advance() : StepResult::jumpTo(record.link);
}

// for (count): the count is taken at the first pass and counted down at each later one.
StepResult executeFor(StatementRecord& record) {
  int32_t& counter = record.loopState().counter;
  if (counter != 0) {
    --counter;
    return counter == 0 ? StepResult::jumpTo(record.link) : StepResult::advance();
  }
  counter = truncateToInteger(evaluateArgumentReal(record));
  if (counter <= 0) {
    counter = 0;
    return StepResult::jumpTo(record.link);
  }
  return StepResult::advance();
}

// Assigns item counter - 1 to the loop variable: the second argument's name, else "list".
void assignListItem(StatementRecord& record, ExpressionNode* root) {
  Token variable;
  variable.kind = TokenKind::Identifier;
  ExpressionNode* second = root ? root->next() : nullptr;
  variable.text = second ? second->token.text.view() : kDefaultListVariable;
  if (variable.text.empty()) variable.text = kDefaultListVariable;
  const LoopState& loop = record.loopState();
  const int32_t index = loop.counter - 1;
  const bool inList = loop.items && index >= 0 && index < loop.itemCount;
  assignVariable(variable, newString(inList ? std::string_view(loop.items[index]) : std::string_view()));
}

// forlist (list, variable): the list is fetched at the first pass; items are taken from the last
// index down, which is the order of the simulator's reply.
StepResult executeForList(StatementRecord& record) {
  ExpressionTree* tree = record.arguments.at(0);
  ExpressionNode* root = tree ? tree->root : nullptr;
  int32_t& counter = record.loopState().counter;
  if (counter != 0) {
    --counter;
    if (counter == 0) return StepResult::jumpTo(record.link);
    assignListItem(record, root);
    return StepResult::advance();
  }
  if (tree) tree->moveCursorToRoot();
  if (root && root->token.kind == TokenKind::ModelVariable) {
    fetchNameList(record, root->token.text);
  } else {
    counter = 0;
  }
  if (counter <= 0) {
    counter = 0;
    return StepResult::jumpTo(record.link);
  }
  assignListItem(record, root);
  return StepResult::advance();
}

void clearEveryPending(void*) { execState().everyPending = false; }

// every (period): passes due at start, start + period, ... of model time; a pass that is already
// due runs at once, so an overrun is caught up pass by pass.
StepResult executeEvery(StatementRecord& record) {
  EveryTimes& times = record.everyTimes();
  if (times.nextDue == 0.0) {
    times.period = evaluateArgumentReal(record);
    times.nextDue = modelTime() + times.period;
    return StepResult::advance();
  }
  const double now = modelTime();
  if (now >= times.nextDue) {
    times.nextDue += times.period;
    return StepResult::advance();
  }
  addModelTimeTimer(kTimerAfterInterval, times.nextDue - now, clearEveryPending);
  waitUntilCleared(execState().everyPending);
  times.nextDue += times.period;
  return StepResult::advance();
}

// keywordOp in exec/sequence_steps.cpp sorts the keywords as this does: change both together.
inline StepResult executeKeyword(StatementRecord& record) {
  switch (record.head.keyword) {
    case StatementKeyword::Break:
    case StatementKeyword::Goto:
      return StepResult::jumpTo(record.link);
    case StatementKeyword::If:
    case StatementKeyword::ElseIf:
    case StatementKeyword::While:
      return executeCondition(record);
    case StatementKeyword::For:
      return executeFor(record);
    case StatementKeyword::ForList:
      return executeForList(record);
    case StatementKeyword::Every:
      return executeEvery(record);
    case StatementKeyword::Stop:
      return StepResult::stop();
    case StatementKeyword::Abort:
      return StepResult::abort();
    default:  // else, end, label; at, after and when never arrive here
      return StepResult::advance();
  }
}

}  // namespace

void traceLine(const StatementRecord& record) {
  // The record's own tests first: they cost less than reaching the link state.
  if (record.head.line == -1 || record.isKeyword(StatementKeyword::End)) return;
  if (!operatorConnected()) return;
  operatorLink().lineTrace(record.head.line);
}

namespace {

// executeStatement, inline in the statement loop.
inline StepResult runStatement(StatementRecord& record) {
  // Without an operator interface there is no trace to send; the test saves the call.
  if (operatorConnected()) traceLine(record);
  noteRunLine(record.head.line);
  switch (record.head.kind) {
    case TokenKind::Identifier:
    case TokenKind::ModelVariable:
      assignArgument(record);
      return StepResult::advance();
    case TokenKind::Keyword:
      return executeKeyword(record);
    case TokenKind::Callable:
      dispatchCommand(record.head, record.arguments);
      return StepResult::advance();
    default:  // a line of dollar names only: nothing to do
      return StepResult::advance();
  }
}

}  // namespace

StepResult executeStatement(StatementRecord& record) { return runStatement(record); }

void waitUntilCleared(bool& flag) {
  flag = true;
  while (flag) vyx1Event();
}

namespace {

// What a step that runs in the loop itself (a quick form, a line that does nothing, a jump) owes
// the operator interface and the run's line. With an operator interface connected every step
// traces and notes its line at once, as runStatement does. Without one nothing needs the line
// until something can look at it (a general step, a flush of the event loop, the end of the run),
// so a step only leaves itself as the last one run, and settleLine notes its line there.
template <bool Traced>
struct StepNotes {
  const SequenceStep* last = nullptr;  // untraced: the last step run since the line was noted

  [[gnu::always_inline]] void ran(const SequenceStep& step) {
    if constexpr (Traced) {
      traceLine(*step.record);
      noteRunLine(step.line);
    } else {
      last = &step;  // a step that runs here has a line: see the unlined forms and settleQuickForm
    }
  }

  // Notes the line of the last step run, before anything can read it.
  [[gnu::always_inline]] void settleLine() {
    if constexpr (!Traced) {
      if (last) noteRunLine(last->line);
      last = nullptr;
    }
  }
};

// Where a quick leaf's value lies: in its bound record, or (a constant) in the step itself,
// which holds one constant. None for a second constant.
const Value* leafValue(SequenceStep& step, const Step& leaf) {
  if (leaf.kind == StepKind::Script) return &leaf.record->value;
  if (step.left == &step.constant) return nullptr;
  step.constant = constantValue(leaf);
  return &step.constant;
}

// The quick form of a settled tree in an assignment (`assign`) or a condition, its leaves'
// values found (left, right). A form whose leaves cannot all be held runs as the general quick
// form of its kind.
StepOp quickOp(const SequenceStep& step, QuickState quick, bool assign) {
  const StepOp general = assign ? StepOp::QuickAssign : StepOp::QuickCondition;
  switch (quick) {
    case QuickState::Leaf:
      if (!assign) return general;
      return step.left == &step.constant ? StepOp::QuickAssignLeaf : StepOp::QuickCopy;
    case QuickState::Binary:
      if (!step.right) return general;
      return assign ? StepOp::QuickAssignBinary : StepOp::QuickConditionBinary;
    case QuickState::Equality:
      return assign || !step.right ? general : StepOp::QuickConditionEquality;
    default:
      return general;
  }
}

// A general step that ran as an assignment or a condition keeps its tree's quick form from
// then on, once the evaluation has settled it (bound every name the tree reads). A quick form
// follows its successors without a test, so they are resolved here.
// A record without a line stays general: the quick forms take a line to note.
void settleQuickForm(SequenceSteps& steps, SequenceStep& step) {
  if ((step.op != StepOp::Assign && step.op != StepOp::Condition) || step.line <= 0) return;
  ExpressionTree* tree = step.record->arguments.at(0);
  ExpressionCode* code = tree ? quickCode(*tree) : nullptr;
  if (!code) return;
  const bool assign = step.op == StepOp::Assign;
  VariableRecord* target = assign ? quickTarget(*code, step.record->head) : nullptr;
  if (assign && !target) return;
  step.code = code;
  step.target = target;
  const Step* program = code->root.steps.data();
  if (code->quick == QuickState::Leaf || code->quick == QuickState::Binary || code->quick == QuickState::Equality) {
    step.left = leafValue(step, program[0]);
  }
  if (code->quick == QuickState::Binary || code->quick == QuickState::Equality) {
    step.right = leafValue(step, program[1]);
    step.numeric = program[2].numeric;
    step.equal = program[2].op == OperatorCode::Equal;
  }
  steps.link(&step);
  step.op = quickOp(step, code->quick, assign);
}

// Where the run goes on after a general step: the next step, or none when the run has ended.
struct GeneralOutcome {
  SequenceStep* next = nullptr;
  SequenceEnd end = SequenceEnd::Finished;  // none next only
};

// Where the run goes after `result` of `step`. A statement that dispatched events may have
// moved the list's cursor (a block run on the same list) or replaced the evaluation state: the
// list then says where the run goes on, as it would without the steps. `step` is gone after a
// restart.
GeneralOutcome stepAfter(ProgramList& list, SequenceSteps& steps, SequenceStep& step, StepResult result) {
  const bool valid = steps.valid(evalState().epoch);
  const bool onStep = valid && list.cursorNode() == step.node;
  const bool onLink = valid && result.node == step.record->link;
  if (!valid) steps.restart();
  switch (result.kind) {
    case StepResult::Kind::Advance:
      if (onStep) return {steps.next(&step)};
      list.next();
      return {steps.locate(list.cursorNode())};
    case StepResult::Kind::Jump:
      return {onLink ? steps.jump(&step) : steps.locate(result.node)};
    case StepResult::Kind::Stop:
      return {nullptr, SequenceEnd::Stopped};
    case StepResult::Kind::Abort:
      break;
  }
  return {nullptr, SequenceEnd::Aborted};
}

// Every step but the quick forms, with the list's cursor on its record: out of line, so that the
// loop over the quick forms stays small.
[[gnu::noinline]] GeneralOutcome runGeneralStep(ProgramList& list, SequenceSteps& steps, SequenceStep& step) {
  StatementRecord& record = *step.record;
  if (step.op == StepOp::Event) {
    registerEvent(list, record);
    if (!steps.valid(evalState().epoch)) steps.restart();
    return {steps.locate(record.link)};
  }
  const StepResult result = runStatement(record);
  if (steps.valid(evalState().epoch)) settleQuickForm(steps, step);
  return stepAfter(list, steps, step, result);
}

// The next step when `holds`, else the link's. Both are resolved: the step is a settled quick form.
[[gnu::always_inline]] inline SequenceStep* branch(const SequenceStep* step, bool holds) {
  return holds ? step->next : step->jump;
}

// branch on a condition's real view: on when its integer view is not 0.
[[gnu::always_inline]] inline SequenceStep* branch(const SequenceStep* step, double condition) {
  return branch(step, std::fabs(condition) >= 1.0);
}

// The flush of the event loop that the statement loop makes when its budget is spent. The events
// dispatched here may move the list's cursor (a block run on the same list) or replace the
// evaluation state: gives the step the run goes on at.
[[gnu::noinline]] SequenceStep* flushEvents(ProgramList& list, SequenceSteps& steps, SequenceStep* step) {
  ProgramNode* node = step->node;
  list.seek(node);
  vyxFlushInput();
  if (!steps.valid(evalState().epoch)) {
    steps.restart();
    return steps.locate(list.cursorNode());
  }
  return list.cursorNode() != node ? steps.locate(list.cursorNode()) : step;
}

// How runSteps left the run: ended (`end`), or to go on in the other form of the loop because an
// operator interface came or went, at `step` with `untilFlush` as it was.
struct StepsOutcome {
  bool ended = false;
  SequenceEnd end = SequenceEnd::Finished;
  SequenceStep* step = nullptr;
  uint32_t untilFlush = 0;
};

// The statement loop, in a form for a run traced to an operator interface and one for a run that
// is not: the choice is made when the run starts and looked at again wherever the link can
// change (a general step, a flush), so that the steps themselves test nothing for it.
// The loop keeps `step` and `untilFlush` in registers and hands them back.
// The quick forms run outside the phases of an evaluation (quickRootReal, quickStore): they fetch
// nothing, so no record can be cached for them, and every evaluation that reads fetchFailed sets
// it first.
template <bool Traced>
StepsOutcome runSteps(ProgramList& list, SequenceSteps& steps, SequenceStep* step, uint32_t untilFlush) {
  StepNotes<Traced> notes;
  for (;;) {
    // Only the general steps and the flush leave the list's cursor on the running record: no
    // quick step reaches anything that reads it. The switch has a case for every step kind, so
    // its default is unreachable and it needs no range test; with that default the compiler no
    // longer checks the cases, so the count of step kinds is checked instead.
    static_assert(static_cast<int>(kLastStepOp) == 15, "a new StepOp needs its case here");
    switch (step->op) {
      case StepOp::Finish:
        notes.settleLine();
        list.seek(step->node);
        return {true, SequenceEnd::Finished};
      case StepOp::QuickAssignLeaf:
        notes.ran(*step);
        copyValue(step->target->value, step->constant);
        step = step->next;
        break;
      case StepOp::QuickCopy:
        notes.ran(*step);
        copyValue(step->target->value, *step->left);
        step = step->next;
        break;
      case StepOp::QuickAssignBinary:
        notes.ran(*step);
        infixInto(step->numeric, step->left->realValue, step->right->realValue, step->target->value);
        step = step->next;
        break;
      case StepOp::QuickAssign:
        notes.ran(*step);
        quickStore(*step->code, *step->target);
        step = step->next;
        break;
      case StepOp::QuickConditionEquality:
        notes.ran(*step);
        step = branch(step, equalValues(*step->left, *step->right) == step->equal);
        break;
      case StepOp::QuickConditionBinary:
        notes.ran(*step);
        step = branch(step, infixHolds(step->numeric, step->left->realValue, step->right->realValue));
        break;
      case StepOp::QuickCondition:
        notes.ran(*step);
        step = branch(step, quickRootReal(*step->code));
        break;
      case StepOp::Advance:
        notes.ran(*step);
        step = steps.next(step);
        break;
      case StepOp::Jump:
        notes.ran(*step);
        step = steps.jump(step);
        break;
      case StepOp::AdvanceUnlined:  // traced as any step (the trace passes it over); no line to note
        if constexpr (Traced) notes.ran(*step);
        step = steps.next(step);
        break;
      case StepOp::JumpUnlined:
        if constexpr (Traced) notes.ran(*step);
        step = steps.jump(step);
        break;
      case StepOp::Event:
      case StepOp::Assign:
      case StepOp::Condition:
      case StepOp::Statement: {
        notes.settleLine();
        list.seek(step->node);
        const GeneralOutcome outcome = runGeneralStep(list, steps, *step);
        if (!outcome.next) return {true, outcome.end};
        step = outcome.next;
        // The rest of its cost, the 1 of every step below left (never below 1, so the count
        // down below meets 0).
        untilFlush = untilFlush > kGeneralStepCost ? untilFlush - (kGeneralStepCost - 1) : 1;
        if (operatorConnected() != Traced) {
          if (--untilFlush == 0) {
            step = flushEvents(list, steps, step);
            untilFlush = kFlushBudget;
          }
          return {false, SequenceEnd::Finished, step, untilFlush};
        }
        break;
      }
      default:
        __builtin_unreachable();
    }
    if (--untilFlush == 0) [[unlikely]] {
      notes.settleLine();
      step = flushEvents(list, steps, step);
      untilFlush = kFlushBudget;
      if (operatorConnected() != Traced) return {false, SequenceEnd::Finished, step, untilFlush};
    }
  }
}

}  // namespace

SequenceEnd runSequence(ProgramList& list) {
  SequenceSteps steps(list);
  uint32_t untilFlush = 1;
  SequenceStep* step = steps.locate(list.cursorNode());
  for (;;) {
    const StepsOutcome outcome = operatorConnected() ? runSteps<true>(list, steps, step, untilFlush)
                                                     : runSteps<false>(list, steps, step, untilFlush);
    if (outcome.ended) return outcome.end;
    step = outcome.step;
    untilFlush = outcome.untilFlush;
  }
}

}  // namespace zup
