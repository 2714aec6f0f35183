// eval/evaluator.cpp: the three phases of an evaluation and the operator table.
//
// A tree is flattened once into postfix steps (eval/expression_code.h) whose leaves are bound to
// their records; an evaluation runs the steps over a frame of value slots. The steps visit the
// nodes in the tree's order, left operand before right, so reads, waits and rand draws happen as
// a walk of the tree would make them. A leaf copies a text into its slot only where the text is
// used (the root, = and <>, getenv); every other operator reads the real views.
#include "eval/evaluator.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "eval/eval_state.h"
#include "eval/expression_code.h"
#include "eval/functions.h"
#include "eval/model_link.h"
#include "eval/model_name.h"
#include "eval/quick_eval.h"
#include "eval/variable_access.h"

namespace zup {

namespace {

// The infix operator of `step` on the operands `l` and `r`; the result replaces `l`.
void applyInfix(const Step& step, Value& l, const Value& r) {
  if (step.op == OperatorCode::Equal || step.op == OperatorCode::NotEqual) {
    return setInteger(l, equalValues(l, r) == (step.op == OperatorCode::Equal) ? 1 : 0);
  }
  infixInto(step.numeric, l.realValue, r.realValue, l);
}

// A unary sign on `v`, in place. It keeps an integer an integer; negating INT32_MIN saturates
// to INT32_MAX. Anything else becomes a real.
void applySign(OperatorCode op, Value& v) {
  if (v.type != ValueType::TypeInteger) {
    setReal(v, op == OperatorCode::Minus ? -v.realValue : v.realValue);
    return;
  }
  if (op == OperatorCode::Plus) return;
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  setInteger(v, v.intValue == kMin ? std::numeric_limits<int32_t>::max() : -v.intValue);
}

// `value`'s type and numbers into `slot`, and its text when the step wants it.
void copyInto(const Value& value, Value& slot, bool wantsText) {
  slot.type = value.type;
  slot.intValue = value.intValue;
  slot.realValue = value.realValue;
  if (wantsText && value.type == ValueType::TypeString) {
    slot.text = value.text;
  } else {
    slot.text.clear();
  }
}

// The record a Script or Model step names: bound at the first lookup that finds one. A name
// without a record is looked up again each time (an assignment may make it later).
VariableRecord* boundRecord(Step& step) {
  if (!step.record) step.record = findVariable(step.token->text);
  return step.record;
}

// A leaf step into `slot`, as leafValue would give it.
void leafInto(Step& step, Value& slot) {
  switch (step.kind) {
    case StepKind::Integer:
    case StepKind::Real:
      slot.type = step.kind == StepKind::Integer ? ValueType::TypeInteger : ValueType::TypeReal;
      slot.intValue = step.intValue;
      slot.realValue = step.realValue;
      slot.text.clear();
      return;
    case StepKind::Text:
      slot.type = ValueType::TypeString;
      slot.intValue = step.intValue;
      slot.realValue = step.realValue;
      if (step.wantsText) {
        slot.text = step.text;
      } else {
        slot.text.clear();
      }
      return;
    case StepKind::Script: {
      const VariableRecord* record = boundRecord(step);
      if (!record) return setZero(slot);
      return copyInto(record->value, slot, step.wantsText);
    }
    case StepKind::Model: {
      VariableRecord* record = boundRecord(step);
      if (!record || !isCached(*record)) {
        slot = readModelVariable(*step.token, record);
      } else if (record->value.type == ValueType::TypeUnset) {
        setZero(slot);
      } else {
        copyInto(record->value, slot, step.wantsText);
      }
      return;
    }
    case StepKind::Time:
      return setReal(slot, modelLink().modelTime());
    case StepKind::Status:
      modelLink().requestStatus();
      return setInteger(slot, modelLink().modelStatus());
    case StepKind::Leaf:
      slot = leafValue(*step.token);
      return;
    default:
      return setZero(slot);
  }
}

// Runs `program` over `slots` (program.depth of them); the value ends in slots[0].
void runSteps(StepProgram& program, Value* slots) {
  size_t top = 0;  // slots in use
  for (Step& step : program.steps) {
    switch (step.kind) {
      case StepKind::Sign:
        applySign(step.op, slots[top - 1]);
        break;
      case StepKind::Binary:
        applyInfix(step, slots[top - 2], slots[top - 1]);
        --top;
        break;
      case StepKind::Call1:
        applyFunction(step.function, slots[top - 1], nullptr);
        break;
      case StepKind::Call2:
        applyFunction(step.function, slots[top - 2], &slots[top - 1]);
        --top;
        break;
      default:
        leafInto(step, slots[top++]);
        break;
    }
  }
}

// The real view of a leaf step, as leafInto would fill it; texts are never copied.
double leafReal(Step& step) {
  switch (step.kind) {
    case StepKind::Integer:
    case StepKind::Real:
    case StepKind::Text:
      return step.realValue;
    case StepKind::Script: {
      const VariableRecord* record = boundRecord(step);
      return record ? record->value.realValue : 0.0;
    }
    case StepKind::Model: {
      VariableRecord* record = boundRecord(step);
      if (!record || !isCached(*record)) return readModelVariable(*step.token, record).realValue;
      return record->value.type == ValueType::TypeUnset ? 0.0 : record->value.realValue;
    }
    case StepKind::Time:
      return modelLink().modelTime();
    case StepKind::Status:
      modelLink().requestStatus();
      return static_cast<double>(modelLink().modelStatus());
    case StepKind::Leaf:
      return leafValue(*step.token).realValue;
    default:
      return 0.0;
  }
}

}  // namespace

TopOperands runNumeric(StepProgram& program) {
  return runNumericWith(program, [](Step& step) {
    switch (step.numeric) {
      case NumericKind::Constant: return step.realValue;
      case NumericKind::Script: return step.record ? step.record->value.realValue : leafReal(step);
      default: return leafReal(step);
    }
  });
}

TopOperands runQuickNumeric(ExpressionCode& code) {
  const Step* s = code.root.steps.data();
  const auto leaf = [s](size_t i) { return quickLeafReal(s[i]); };
  switch (code.quick) {
    case QuickState::CallBinary: return {functionReal(s[1].function, leaf(0), 0.0), leaf(2)};
    case QuickState::BinaryLeft: return {infixReal(s[2].numeric, leaf(0), leaf(1)), leaf(3)};
    case QuickState::BinaryRight: return {leaf(0), infixReal(s[3].numeric, leaf(1), leaf(2))};
    default: return runNumericWith(code.root, quickLeafReal);
  }
}

namespace {

bool runsNumerically(const StepProgram* program) {
  return program && program->shape == ProgramShape::Numeric && program->depth <= kNumericDepth;
}

LeafView viewOf(Step& step) {
  if (step.kind != StepKind::Script) return constantView(step);
  const VariableRecord* record = boundRecord(step);
  return record ? recordView(*record) : LeafView{};
}

// A LeafEquality program: 1.0 when = holds (<> does not), else 0.0; texts compared in place.
double leafEqualityReal(StepProgram& program) {
  // Left before right: the left leaf binds first, as the steps' order has it.
  const LeafView l = viewOf(program.steps[0]);
  return equalityReal(l, viewOf(program.steps[1]), program.steps[2].op);
}

Value valueOf(const LeafView& view) {
  return Value{view.type, view.intValue, view.realValue, view.text ? *view.text : SharedText()};
}

// The fetch phase: each model variable of the prefetch list that has a record is read into it;
// the reads go out together.
void prefetch(ExpressionCode& code) {
  for (Fetch& fetch : code.fetches) {
    if (!fetch.record) fetch.record = findVariable(fetch.token->text);
  }
  fetchIntoRecords(code.fetches);
}

// The steps of the subtree at the tree's cursor (none for no cursor). Subtrees other than the
// root are the elements of a command's argument list; each is flattened once.
StepProgram* programAtCursor(ExpressionCode& code, ExpressionTree& tree) {
  ExpressionNode* cursor = tree.cursor();
  if (!cursor) return nullptr;
  if (cursor == tree.root) return &code.root;
  for (auto& element : code.elements) {
    if (element.first == cursor) return element.second.get();
  }
  code.elements.emplace_back(cursor, std::make_unique<StepProgram>(compileSteps(cursor)));
  return code.elements.back().second.get();
}

// The tree's code, bound to the records of the current evaluation state.
inline ExpressionCode& codeOf(ExpressionTree& tree) {
  auto* code = static_cast<ExpressionCode*>(tree.code.get());
  if (code && code->epoch == evalState().epoch) [[likely]] return *code;
  return prepareCode(tree);
}

// The fetch phase of an evaluation; gives the steps of the subtree at the cursor.
inline StepProgram* beginEvaluation(ExpressionTree& tree, ExpressionCode& code) {
  evalState().fetchFailed = false;
  if (!code.fetches.empty()) prefetch(code);
  if (tree.cursorAtRoot() && tree.root) [[likely]] return &code.root;
  return programAtCursor(code, tree);
}

// The stale phase: every record fetched by this evaluation (or by one nested in a fetch)
// becomes stale at once.
void endEvaluation() { ++evalState().cacheGeneration; }

// Runs `program` (none gives the zero value) in a frame of the slot stack, then hands the value
// to `use` while the frame is still held (an assignment may wait, and evaluations nested in that
// wait take frames above). `phases` ends the evaluation before `use`.
template <class Use>
auto runInFrame(StepProgram* program, bool phases, Use&& use) {
  if (!program || program->steps.empty()) {
    if (phases) endEvaluation();
    Value zero;
    return use(zero);
  }
  SlotStack& slots = evalState().slots;
  const SlotStack::Frame frame = slots.acquire(program->depth);
  runSteps(*program, frame.slots);
  if (phases) endEvaluation();
  auto result = use(frame.slots[0]);
  slots.release(frame);
  return result;
}

// The record an assignment to the plain identifier `target` stores into; made when missing.
VariableRecord& scriptRecord(const Token& target) {
  if (VariableRecord* record = findVariable(target.text)) return *record;
  return addVariable(target.text, TokenKind::Identifier);
}

// Whether the steps of `program` have the kinds of `pattern`: L a leaf, 1 a call of one
// argument, B an infix operator.
bool stepsAre(const std::vector<Step>& steps, std::string_view pattern) {
  if (steps.size() != pattern.size()) return false;
  for (size_t i = 0; i < steps.size(); ++i) {
    const bool same = pattern[i] == 'L'   ? isQuickLeaf(steps[i])
                      : pattern[i] == '1' ? steps[i].kind == StepKind::Call1
                                          : steps[i].kind == StepKind::Binary;
    if (!same) return false;
  }
  return true;
}

// The quick form of a program whose leaves are all constants or bound script variables.
QuickState quickFormOf(const StepProgram& program) {
  if (program.shape == ProgramShape::Leaf) return QuickState::Leaf;
  if (program.shape == ProgramShape::LeafEquality) return QuickState::Equality;
  const std::pair<std::string_view, QuickState> forms[] = {
      {"LLB", QuickState::Binary},         {"L1", QuickState::Call1},
      {"L1LB", QuickState::CallBinary},    {"LLBLB", QuickState::BinaryLeft},
      {"LLLBB", QuickState::BinaryRight},
  };
  for (const auto& [pattern, form] : forms) {
    if (stepsAre(program.steps, pattern)) return form;
  }
  return QuickState::Numeric;
}

// Whether `code`'s root takes the quick path now; see QuickState.
QuickState quickStateOf(const ExpressionCode& code) {
  const StepProgram& program = code.root;
  const bool numeric = program.shape == ProgramShape::Numeric;
  const bool inPlace = program.shape == ProgramShape::Leaf || program.shape == ProgramShape::LeafEquality;
  if (!code.fetches.empty() || program.steps.empty() ||
      !(inPlace || (numeric && program.depth <= kNumericDepth))) {
    return QuickState::Never;
  }
  for (const Step& step : program.steps) {
    if (numeric && step.numeric == NumericKind::Leaf) return QuickState::Never;
    if (step.kind == StepKind::Script && !step.record) return QuickState::Unknown;
  }
  return quickFormOf(program);
}

// Settles the quick state of `code` after an evaluation of its root has bound what it could.
inline void noteQuickState(ExpressionCode& code, const ExpressionTree& tree) {
  if (code.quick == QuickState::Unknown && tree.cursorAtRoot()) code.quick = quickStateOf(code);
}

// The slow paths stay out of line, so that the quick paths save no registers for them.
[[gnu::noinline]] double evaluateRealSlow(ExpressionTree& tree) {
  ExpressionCode& code = codeOf(tree);
  StepProgram* program = beginEvaluation(tree, code);
  double real = 0.0;
  if (runsNumerically(program)) {
    real = topReal(program->steps.back(), runNumeric(*program));
    endEvaluation();
  } else if (program && program->shape == ProgramShape::Leaf) {
    real = viewOf(program->steps[0]).realValue;
    endEvaluation();
  } else if (program && program->shape == ProgramShape::LeafEquality) {
    real = leafEqualityReal(*program);
    endEvaluation();
  } else {
    real = runInFrame(program, true, [](const Value& value) { return value.realValue; });
  }
  noteQuickState(code, tree);
  return real;
}

[[gnu::noinline]] void assignSlow(const Token& target, ExpressionTree& tree) {
  ExpressionCode& code = codeOf(tree);
  // A plain identifier's record is bound to the tree, which always assigns to the same target.
  if (code.targetToken != &target) {
    code.targetToken = &target;
    code.target = nullptr;
    code.plainTarget = target.kind == TokenKind::Identifier && !hasSubstitution(target.text);
  }
  // The target's record is made only once the value is known: the value may read the name.
  auto targetRecord = [&]() -> VariableRecord& {
    if (!code.target) code.target = &scriptRecord(target);
    return *code.target;
  };
  StepProgram* program = beginEvaluation(tree, code);
  if (runsNumerically(program)) {
    const TopOperands operands = runNumeric(*program);
    endEvaluation();
    if (code.plainTarget) {
      topInto(program->steps.back(), operands, targetRecord().value);
    } else {
      Value value;
      topInto(program->steps.back(), operands, value);
      assignVariable(target, value);
    }
  } else if (program && program->shape == ProgramShape::Leaf) {
    endEvaluation();
    const LeafView view = viewOf(program->steps[0]);
    if (code.plainTarget) {
      storeView(targetRecord(), view);
    } else {
      assignVariable(target, valueOf(view));
    }
  } else {
    runInFrame(program, true, [&](const Value& value) {
      if (code.plainTarget) {
        storeValue(targetRecord(), value);
      } else {
        assignVariable(target, value);
      }
      return 0;
    });
  }
  noteQuickState(code, tree);
}

}  // namespace

Value evaluateExpression(ExpressionTree& tree) {
  ExpressionCode& code = codeOf(tree);
  StepProgram* program = beginEvaluation(tree, code);
  return runInFrame(program, true, [](Value& value) { return std::move(value); });
}

double evaluateExpressionReal(ExpressionTree& tree) {
  if (ExpressionCode* code = quickCode(tree)) return quickReal(*code);
  return evaluateRealSlow(tree);
}

void assignExpression(const Token& target, ExpressionTree& tree) {
  if (ExpressionCode* code = quickCode(tree)) {
    if (VariableRecord* record = quickTarget(*code, target)) return quickAssign(*code, *record);
  }
  assignSlow(target, tree);
}

Value evaluateNode(ExpressionTree& tree) {
  ExpressionCode& code = codeOf(tree);
  return runInFrame(programAtCursor(code, tree), false, [](Value& value) { return std::move(value); });
}

bool fetchFailed() { return evalState().fetchFailed; }

}  // namespace zup
