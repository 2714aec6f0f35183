// exec/sequence_steps.cpp: making the steps of a sequence run as its records are reached.
#include "exec/sequence_steps.h"

#include "eval/eval_state.h"
#include "exec/events.h"

namespace zup {

namespace {

// The step kind of a keyword statement, sorted as executeKeyword in exec/interpreter.cpp runs it.
StepOp keywordOp(StatementKeyword keyword) {
  switch (keyword) {
    case StatementKeyword::Break:
    case StatementKeyword::Goto:
      return StepOp::Jump;
    case StatementKeyword::If:
    case StatementKeyword::ElseIf:
    case StatementKeyword::While:
      return StepOp::Condition;
    case StatementKeyword::For:
    case StatementKeyword::ForList:
    case StatementKeyword::Every:
    case StatementKeyword::Stop:
    case StatementKeyword::Abort:
      return StepOp::Statement;
    default:
      return StepOp::Advance;
  }
}

// The form of a record as executeStatement treats it (see runStatement and executeKeyword).
StepOp generalOp(const StatementRecord* record) {
  if (!record) return StepOp::Finish;
  // Tested before the switch: at, after and when have keyword heads too, and keywordOp would sort
  // them under its default as Advance.
  if (isEventStatement(*record)) return StepOp::Event;
  switch (record->head.kind) {
    case TokenKind::Identifier:
    case TokenKind::ModelVariable:
      return StepOp::Assign;
    case TokenKind::Keyword:
      return keywordOp(record->head.keyword);
    case TokenKind::Callable:
      return StepOp::Statement;
    default:
      return StepOp::Advance;
  }
}

}  // namespace

SequenceStep* SequenceSteps::locate(ProgramNode* node) {
  // One lookup both finds and reserves the entry; the null placeholder is filled in below. A null
  // node is a key like any other, so every way off the end shares one Finish step.
  const auto [found, added] = index_.try_emplace(node, nullptr);
  if (!added) return found->second;
  SequenceStep& step = steps_.emplace_back();
  step.node = node;
  step.record = node ? node->data : nullptr;
  step.op = generalOp(step.record);
  if (step.record) {
    step.line = step.record->head.line;
    // The compiler's own goto, at line -1, becomes JumpUnlined here; its stop keeps the op
    // Statement, since it has work to do.
    if (step.line <= 0 && step.op == StepOp::Advance) step.op = StepOp::AdvanceUnlined;
    if (step.line <= 0 && step.op == StepOp::Jump) step.op = StepOp::JumpUnlined;
  }
  found->second = &step;
  return &step;
}

SequenceStep* SequenceSteps::nextOf(const SequenceStep* step) {
  // The window end counts as the end of the list even when nodes follow it.
  return locate(step->node == windowEnd_ ? nullptr : step->node->next);
}

SequenceStep* SequenceSteps::jumpOf(const SequenceStep* step) {
  ProgramNode* link = step->record->link;
  return link ? locate(link) : nextOf(step);
}

SequenceStep* SequenceSteps::pastSilent(SequenceStep* step) {
  SequenceStep* past = step;
  for (int hops = 0; hops < kMaxSilentHops && isSilent(*past); ++hops) {
    // In a while loop, the last body step thus leads straight to the condition, past the inserted
    // goto.
    past = past->op == StepOp::AdvanceUnlined ? nextOf(past) : jumpOf(past);
  }
  // Up to 16 silent steps are passed over. If a 17th follows, the starting step is returned, not
  // the one reached, so a cycle of silent steps cannot hang the resolving.
  return isSilent(*past) ? step : past;
}

SequenceStep* SequenceSteps::resolveNext(SequenceStep* step) {
  step->next = pastSilent(nextOf(step));
  return step->next;
}

SequenceStep* SequenceSteps::resolveJump(SequenceStep* step) {
  // Without a link, next() supplies the successor, already moved past silent steps and kept in the
  // step.
  step->jump = step->record->link ? pastSilent(jumpOf(step)) : next(step);
  return step->jump;
}

void SequenceSteps::restart() {
  // Every SequenceStep pointer handed out before this dangles afterwards, so the caller must
  // locate its place again from a node. Steps and index go together, as the index points into the
  // steps.
  steps_.clear();
  index_.clear();
  windowEnd_ = list_.windowEnd();
  epoch_ = evalState().epoch;
}

}  // namespace zup
