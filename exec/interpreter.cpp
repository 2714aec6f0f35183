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

// runSequence dispatches waiting toolkit events after the first statement and then after every
// kFlushStride-th. A flush reads the clock, which costs more than a statement of a compute loop;
// the first one keeps what became due while the sequence was being reached (the start-up tick,
// the start check) ahead of the sequence's later statements, as a flush after every statement
// would. Due work waits at most kFlushStride statements longer than that.
constexpr uint32_t kFlushStride = 32;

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

// A general step that ran as an assignment or a condition keeps its tree's quick form from
// then on, once the evaluation has settled it (bound every name the tree reads).
// A record without a line stays general: the quick forms take a line to note.
void settleQuickForm(SequenceStep& step) {
  if ((step.op != StepOp::Assign && step.op != StepOp::Condition) || !step.tree || step.line <= 0) return;
  ExpressionCode* code = quickCode(*step.tree);
  if (!code) return;
  if (step.op == StepOp::Condition) {
    step.code = code;
    step.op = code->quick == QuickState::Equality ? StepOp::QuickConditionEquality
              : code->quick == QuickState::Binary ? StepOp::QuickConditionBinary
                                                  : StepOp::QuickCondition;
  } else if (VariableRecord* target = quickTarget(*code, step.record->head)) {
    step.code = code;
    step.target = target;
    step.op = code->quick == QuickState::Leaf     ? StepOp::QuickAssignLeaf
              : code->quick == QuickState::Binary ? StepOp::QuickAssignBinary
                                                  : StepOp::QuickAssign;
    const Step& first = code->root.steps.front();
    if (step.op == StepOp::QuickAssignLeaf && first.kind == StepKind::Script) {
      step.source = first.record;
      step.op = StepOp::QuickCopy;
    }
  }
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
  if (steps.valid(evalState().epoch)) settleQuickForm(step);
  return stepAfter(list, steps, step, result);
}

// The first steps of a quick tree's program, with the evaluation's phases begun as quickAssign
// and quickReal begin them. The tree's cursor is at its root already: the general run that
// settled the step put it there, and only the elements of a command's arguments move a cursor.
[[gnu::always_inline]] inline const Step* quickSteps(const SequenceStep& step) {
  quickPhases();
  return step.code->root.steps.data();
}

// The next step when the integer view of `condition` is not 0, else the link's.
[[gnu::always_inline]] inline SequenceStep* branch(SequenceSteps& steps, SequenceStep* step, double condition) {
  return std::fabs(condition) >= 1.0 ? steps.next(step) : steps.jump(step);
}

// The flush of the event loop that the statement loop makes on its stride. The events dispatched
// here may move the list's cursor (a block run on the same list) or replace the evaluation state:
// `step` follows.
[[gnu::noinline]] void flushEvents(ProgramList& list, SequenceSteps& steps, SequenceStep*& step, uint32_t& untilFlush) {
  untilFlush = kFlushStride;
  ProgramNode* node = step->node;
  list.seek(node);
  vyxFlushInput();
  if (!steps.valid(evalState().epoch)) {
    steps.restart();
    step = steps.locate(list.cursorNode());
  } else if (list.cursorNode() != node) {
    step = steps.locate(list.cursorNode());
  }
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
// The loop works on copies of `step` and `untilFlush`, kept in registers, and hands them back.
template <bool Traced>
StepsOutcome runSteps(ProgramList& list, SequenceSteps& steps, SequenceStep* step, uint32_t untilFlush) {
  StepNotes<Traced> notes;
  for (;;) {
    // Only the general steps and the flush leave the list's cursor on the running record: no
    // quick step reaches anything that reads it.
    switch (step->op) {
      case StepOp::Finish:
        notes.settleLine();
        list.seek(step->node);
        return {true, SequenceEnd::Finished};
      case StepOp::QuickAssignLeaf: {
        notes.ran(*step);
        const Step* program = quickSteps(*step);
        storeView(*step->target, quickView(program[0]));
        step = steps.next(step);
        break;
      }
      case StepOp::QuickCopy:
        notes.ran(*step);
        quickPhases();
        storeView(*step->target, recordView(*step->source));
        step = steps.next(step);
        break;
      case StepOp::QuickAssignBinary: {
        notes.ran(*step);
        const Step* program = quickSteps(*step);
        topInto(program[2], {quickLeafReal(program[0]), quickLeafReal(program[1])}, step->target->value);
        step = steps.next(step);
        break;
      }
      case StepOp::QuickAssign:
        notes.ran(*step);
        quickAssign(*step->code, *step->target);
        step = steps.next(step);
        break;
      case StepOp::QuickConditionEquality:
        notes.ran(*step);
        quickSteps(*step);
        step = branch(steps, step, quickEqualityReal(step->code->root));
        break;
      case StepOp::QuickConditionBinary: {
        notes.ran(*step);
        const Step* program = quickSteps(*step);
        step = branch(steps, step, infixReal(program[2].numeric, quickLeafReal(program[0]), quickLeafReal(program[1])));
        break;
      }
      case StepOp::QuickCondition:
        notes.ran(*step);
        step = branch(steps, step, quickReal(*step->code));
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
        if (operatorConnected() != Traced) {
          if (--untilFlush == 0) flushEvents(list, steps, step, untilFlush);
          return {false, SequenceEnd::Finished, step, untilFlush};
        }
        break;
      }
    }
    if (--untilFlush == 0) {
      notes.settleLine();
      flushEvents(list, steps, step, untilFlush);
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
