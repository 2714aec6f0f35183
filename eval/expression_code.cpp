// eval/expression_code.cpp: flattening trees into steps and prefetch lists, and the slot stack.
//
// Every walk here keeps its own stack of pending work instead of recursing, so a tree as deep
// as the parser accepts (a million nested brackets) costs heap, not machine stack.
#include "eval/expression_code.h"

#include <algorithm>
#include <limits>

#include "eval/eval_state.h"
#include "eval/model_name.h"

namespace zup {

namespace {

bool isSignNode(const ExpressionNode& node) {
  return !node.left() && (node.token.op == OperatorCode::Plus || node.token.op == OperatorCode::Minus);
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
      step.intValue = token.intValue();
      step.realValue = static_cast<double>(token.intValue());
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
      step.text = SharedText(token.text.view());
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
    step.kind = node.right() && node.right()->next() ? StepKind::Call2 : StepKind::Call1;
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
    if (node.right() && node.right()->next()) work.push_back({node.right()->next(), false, text});
    work.push_back({node.right(), false, text});
    return;
  }
  if (isSignNode(node)) {
    work.push_back({node.right(), false, false});
    return;
  }
  const bool text = node.token.op == OperatorCode::Equal || node.token.op == OperatorCode::NotEqual;
  work.push_back({node.right(), false, text});
  work.push_back({node.left(), false, text});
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

// A sign on a number constant gives a constant: `step` becomes the signed number, as a sign
// would make it at run time (INT32_MIN negated saturates). False when `step` is no such constant.
bool foldSign(OperatorCode op, Step& step) {
  if (step.kind == StepKind::Integer) {
    if (op == OperatorCode::Minus) {
      constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
      step.intValue = step.intValue == kMin ? std::numeric_limits<int32_t>::max() : -step.intValue;
      step.realValue = static_cast<double>(step.intValue);
    }
    return true;
  }
  if (step.kind == StepKind::Real) {
    if (op == OperatorCode::Minus) step.realValue = -step.realValue;
    step.intValue = truncateToInteger(step.realValue);
    return true;
  }
  return false;
}

// True when every step uses only the real views of its operands and the top is an operator or
// a call, so that the program can run on plain doubles.
bool isNumeric(const std::vector<Step>& steps) {
  if (steps.empty()) return false;
  const StepKind last = steps.back().kind;
  if (last != StepKind::Binary && last != StepKind::Call1 && last != StepKind::Call2) return false;
  for (const Step& step : steps) {
    switch (step.kind) {
      case StepKind::Sign:
        return false;
      case StepKind::Binary:
        if (step.op == OperatorCode::Equal || step.op == OperatorCode::NotEqual) return false;
        break;
      case StepKind::Call1:
      case StepKind::Call2:
        if (step.function == static_cast<int16_t>(FunctionCode::Getenv)) return false;
        break;
      default:
        break;
    }
  }
  return true;
}

// A leaf read without any request or wait.
bool isQuietLeaf(const Step& step) {
  switch (step.kind) {
    case StepKind::Integer:
    case StepKind::Real:
    case StepKind::Text:
    case StepKind::Zero:
    case StepKind::Script:
      return true;
    default:
      return false;
  }
}

ProgramShape shapeOf(const std::vector<Step>& steps) {
  if (steps.size() == 1 && isQuietLeaf(steps[0])) return ProgramShape::Leaf;
  if (steps.size() == 3 && isQuietLeaf(steps[0]) && isQuietLeaf(steps[1]) &&
      steps[2].kind == StepKind::Binary &&
      (steps[2].op == OperatorCode::Equal || steps[2].op == OperatorCode::NotEqual)) {
    return ProgramShape::LeafEquality;
  }
  return isNumeric(steps) ? ProgramShape::Numeric : ProgramShape::General;
}

NumericKind numericKindOf(const Step& step) {
  switch (step.kind) {
    case StepKind::Integer:
    case StepKind::Real:
    case StepKind::Text:
      return NumericKind::Constant;
    case StepKind::Script:
      return NumericKind::Script;
    case StepKind::Call1:
      return NumericKind::Call1;
    case StepKind::Call2:
      return NumericKind::Call2;
    case StepKind::Binary:
      break;
    default:
      return NumericKind::Leaf;
  }
  switch (step.op) {
    case OperatorCode::Plus: return NumericKind::Add;
    case OperatorCode::Minus: return NumericKind::Subtract;
    case OperatorCode::Multiply: return NumericKind::Multiply;
    case OperatorCode::Divide: return NumericKind::Divide;
    case OperatorCode::Power: return NumericKind::Power;
    case OperatorCode::Less: return NumericKind::Less;
    case OperatorCode::LessEqual: return NumericKind::LessEqual;
    case OperatorCode::Greater: return NumericKind::Greater;
    case OperatorCode::GreaterEqual: return NumericKind::GreaterEqual;
    case OperatorCode::And: return NumericKind::And;
    case OperatorCode::Or: return NumericKind::Or;
    default: return NumericKind::Unknown;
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
      if (step.kind == StepKind::Sign && foldSign(step.op, program.steps.back())) continue;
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
  program.shape = shapeOf(program.steps);
  for (Step& step : program.steps) step.numeric = numericKindOf(step);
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
    if (node.right()) work.push_back({node.right(), false, false});
    if (node.left()) work.push_back({node.left(), false, false});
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
  quick = QuickState::Unknown;
}

ExpressionCode& prepareCode(ExpressionTree& tree) {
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

namespace {
constexpr size_t kBlockSlots = 256;
}  // namespace

SlotStack::SlotStack() {
  blocks_.push_back({std::make_unique<Value[]>(kBlockSlots), kBlockSlots});
  top_ = blocks_[0].slots.get();
  free_ = kBlockSlots;
}

SlotStack::Frame SlotStack::acquireInNextBlock(size_t depth) {
  Frame frame;
  frame.opened = true;
  frame.previousBlock = current_;
  frame.previousTop = top_;
  frame.previousFree = free_;
  // The frames below keep their slots; the next block is unused, so it may be replaced.
  const size_t next = current_ + 1;
  if (next == blocks_.size()) blocks_.emplace_back();
  Block& block = blocks_[next];
  if (block.size < depth) {
    block.size = std::max(depth, kBlockSlots);
    block.slots = std::make_unique<Value[]>(block.size);
  }
  current_ = next;
  frame.slots = block.slots.get();
  top_ = frame.slots + depth;
  free_ = block.size - depth;
  return frame;
}

}  // namespace zup
