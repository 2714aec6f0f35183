// eval/expression_code.cpp: flattening trees into steps and prefetch lists, and the slot stack.
//
// Every walk here keeps its own stack of pending work instead of recursing, so a tree as deep
// as the parser accepts (a million nested brackets) costs heap, not machine stack.
#include "eval/expression_code.h"

#include <algorithm>

#include "eval/eval_state.h"
#include "eval/model_name.h"

namespace zup {

namespace {

bool isSignNode(const ExpressionNode& node) {
  return !node.left && (node.token.op == OperatorCode::Plus || node.token.op == OperatorCode::Minus);
}

bool isCall(const ExpressionNode& node) { return node.token.op == OperatorCode::FunctionCall; }

bool isLeaf(const ExpressionNode& node) { return node.token.kind != TokenKind::Combined; }

// The step of a leaf token; constants carry both views, as newInteger, newReal and newString
// would fill them.
Step leafStep(const Token& token, bool wantsText) {
  Step step;
  step.token = &token;
  step.wantsText = wantsText;
  switch (token.kind) {
    case TokenKind::IntegerConstant:
      step.kind = StepKind::Integer;
      step.intValue = token.intValue;
      step.realValue = static_cast<double>(token.intValue);
      break;
    case TokenKind::RealConstant:
      step.kind = StepKind::Real;
      step.realValue = token.realValue;
      step.intValue = truncateToInteger(token.realValue);
      break;
    case TokenKind::TextConstant:
      step.kind = StepKind::Text;
      step.realValue = textToNumber(token.text);
      step.intValue = truncateToInteger(step.realValue);
      break;
    case TokenKind::Identifier:
      if (equalNames(token.text, "time")) {
        step.kind = StepKind::Time;
      } else if (equalNames(token.text, "status")) {
        step.kind = StepKind::Status;
      } else {
        step.kind = StepKind::Script;
      }
      break;
    case TokenKind::ModelVariable:
      step.kind = hasSubstitution(token.text) ? StepKind::Leaf : StepKind::Model;
      break;
    default:
      step.kind = StepKind::Leaf;
      break;
  }
  return step;
}

// The step of an operator or call node, once its operands' steps are out.
Step combinedStep(const ExpressionNode& node) {
  Step step;
  step.op = node.token.op;
  if (isCall(node)) {
    step.kind = node.right && node.right->next ? StepKind::Call2 : StepKind::Call1;
    step.function = node.token.code;
  } else {
    step.kind = isSignNode(node) ? StepKind::Sign : StepKind::Binary;
  }
  return step;
}

// Work of the flattening walk: visit a subtree (none pushes the zero value), or emit the step of
// a node whose operands have been visited.
struct Pending {
  const ExpressionNode* node;
  bool emit;
  bool wantsText;
};

// Pushes the operands of `node` so that they come out left first.
void pushOperands(std::vector<Pending>& work, const ExpressionNode& node) {
  if (isCall(node)) {
    // Only the first two arguments are evaluated; getenv reads a text, the others numbers.
    const bool text = node.token.code == static_cast<int16_t>(FunctionCode::Getenv);
    if (node.right && node.right->next) work.push_back({node.right->next, false, text});
    work.push_back({node.right, false, text});
    return;
  }
  if (isSignNode(node)) {
    work.push_back({node.right, false, false});
    return;
  }
  const bool text = node.token.op == OperatorCode::Equal || node.token.op == OperatorCode::NotEqual;
  work.push_back({node.right, false, text});
  work.push_back({node.left, false, text});
}

// Size of the value stack after `step`, from `depth` before it.
size_t depthAfter(const Step& step, size_t depth) {
  switch (step.kind) {
    case StepKind::Sign:
    case StepKind::Call1:
      return depth;
    case StepKind::Binary:
    case StepKind::Call2:
      return depth - 1;
    default:
      return depth + 1;
  }
}

}  // namespace

StepProgram compileSteps(const ExpressionNode* node) {
  StepProgram program;
  size_t depth = 0;
  std::vector<Pending> work{{node, false, true}};
  while (!work.empty()) {
    const Pending pending = work.back();
    work.pop_back();
    Step step;
    if (pending.emit) {
      step = combinedStep(*pending.node);
    } else if (!pending.node) {
      step.kind = StepKind::Zero;
    } else if (isLeaf(*pending.node)) {
      step = leafStep(pending.node->token, pending.wantsText);
    } else {
      work.push_back({pending.node, true, false});
      pushOperands(work, *pending.node);
      continue;
    }
    depth = depthAfter(step, depth);
    program.depth = std::max(program.depth, depth);
    program.steps.push_back(step);
  }
  return program;
}

std::vector<Fetch> collectFetches(const ExpressionNode* root) {
  std::vector<Fetch> fetches;
  std::vector<Pending> work;
  if (root) work.push_back({root, false, false});
  while (!work.empty()) {
    const Pending pending = work.back();
    work.pop_back();
    const ExpressionNode& node = *pending.node;
    if (pending.emit) {
      if (node.token.kind == TokenKind::ModelVariable) fetches.push_back({&node.token, nullptr});
      continue;
    }
    work.push_back({&node, true, false});
    if (node.right) work.push_back({node.right, false, false});
    if (node.left) work.push_back({node.left, false, false});
  }
  return fetches;
}

void ExpressionCode::unbind() {
  for (Fetch& fetch : fetches) fetch.record = nullptr;
  for (Step& step : root.steps) step.record = nullptr;
  for (auto& element : elements) {
    for (Step& step : element.second->steps) step.record = nullptr;
  }
  target = nullptr;
}

ExpressionCode& codeOf(ExpressionTree& tree) {
  const uint64_t epoch = evalState().epoch;
  auto* code = static_cast<ExpressionCode*>(tree.code.get());
  if (!code) {
    auto made = std::make_unique<ExpressionCode>();
    made->fetches = collectFetches(tree.root);
    if (tree.root) made->root = compileSteps(tree.root);
    code = made.get();
    tree.code = std::move(made);
  } else if (code->epoch != epoch) {
    code->unbind();
  }
  code->epoch = epoch;
  return *code;
}

SlotStack::Frame SlotStack::acquire(size_t depth) {
  constexpr size_t kBlockSlots = 256;
  if (blocks_.empty()) blocks_.emplace_back();
  size_t index = current_;
  if (blocks_[index].used + depth > blocks_[index].size) {
    // Frames below stay where they are; the blocks above the current one are all empty.
    if (blocks_[index].used != 0) ++index;
    if (index == blocks_.size()) blocks_.emplace_back();
    Block& fresh = blocks_[index];
    if (fresh.size < depth || fresh.size == 0) {
      fresh.size = std::max(depth, kBlockSlots);
      fresh.slots = std::make_unique<Value[]>(fresh.size);
    }
  }
  Block& block = blocks_[index];
  Frame frame{&block.slots[block.used], index, block.used};
  block.used += depth;
  current_ = index;
  return frame;
}

void SlotStack::release(const Frame& frame) {
  blocks_[frame.block].used = frame.previousUsed;
  // The frame below this one (if any) lies in this block or an earlier one.
  current_ = frame.block;
  while (current_ > 0 && blocks_[current_].used == 0) --current_;
}

}  // namespace zup
