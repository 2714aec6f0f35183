// exec/sequence_steps.cpp: making the steps of a sequence run as its records are reached.
#include "exec/sequence_steps.h"

#include "eval/eval_state.h"
#include "exec/events.h"

namespace zup {

namespace {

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

uint32_t SequenceSteps::locate(ProgramNode* node) {
  const auto [found, added] = index_.try_emplace(node, static_cast<uint32_t>(steps_.size()));
  if (!added) return found->second;
  SequenceStep step;
  step.node = node;
  step.record = node ? node->data : nullptr;
  step.op = generalOp(step.record);
  if (step.record) {
    step.tree = step.record->arguments.at(0);
    step.line = step.record->head.line;
  }
  steps_.push_back(step);
  return found->second;
}

uint32_t SequenceSteps::resolveNext(uint32_t index) {
  ProgramNode* node = steps_[index].node;
  const uint32_t next = locate(node == windowEnd_ ? nullptr : node->next);
  steps_[index].next = next;
  return next;
}

uint32_t SequenceSteps::resolveJump(uint32_t index) {
  ProgramNode* link = steps_[index].record->link;
  const uint32_t jump = link ? locate(link) : next(index);
  steps_[index].jump = jump;
  return jump;
}

void SequenceSteps::restart() {
  steps_.clear();
  index_.clear();
  windowEnd_ = list_.windowEnd();
  epoch_ = evalState().epoch;
}

}  // namespace zup
