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
#include "eval/variable_access.h"

namespace zup {

namespace {

// The real view of an operator other than = and <> (Add to Unknown) on the real views x and y.
// Comparisons and logical operators give 1.0 or 0.0; a division by zero gives 0.0.
inline double infixReal(NumericKind kind, double x, double y) {
  switch (kind) {
    case NumericKind::Add: return x + y;
    case NumericKind::Subtract: return x - y;
    case NumericKind::Multiply: return x * y;
    case NumericKind::Divide: return y == 0.0 ? 0.0 : x / y;
    case NumericKind::Power: return std::pow(x, y);
    case NumericKind::Less: return x < y ? 1.0 : 0.0;
    case NumericKind::LessEqual: return x <= y ? 1.0 : 0.0;
    case NumericKind::Greater: return x > y ? 1.0 : 0.0;
    case NumericKind::GreaterEqual: return x >= y ? 1.0 : 0.0;
    case NumericKind::And: return x != 0.0 && y != 0.0 ? 1.0 : 0.0;
    case NumericKind::Or: return x != 0.0 || y != 0.0 ? 1.0 : 0.0;
    default: return 0.0;
  }
}

// The same operator's value into `out`: arithmetic gives a real (a division by zero the zero
// value), comparisons and logical operators the integer 1 or 0, an unknown code the zero value.
void infixInto(NumericKind kind, double x, double y, Value& out) {
  if (kind >= NumericKind::Add && kind <= NumericKind::Power) {
    if (kind == NumericKind::Divide && y == 0.0) return setZero(out);
    return setReal(out, infixReal(kind, x, y));
  }
  if (kind >= NumericKind::Less && kind <= NumericKind::Or) {
    return setInteger(out, infixReal(kind, x, y) != 0.0 ? 1 : 0);
  }
  setZero(out);
}

// = and <> on two full values.
bool equalValues(const Value& l, const Value& r) {
  const bool bothStrings = l.type == ValueType::TypeString && r.type == ValueType::TypeString;
  return bothStrings ? l.text == r.text : l.realValue == r.realValue;
}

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
        slot.text.assign(step.token->text);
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

// Programs at most this deep run numerically on the machine stack; deeper ones take slots.
constexpr size_t kNumericDepth = 32;

// The operands of a numeric program's top step: every step but the last runs on doubles.
struct TopOperands {
  double x = 0.0;
  double y = 0.0;
};

TopOperands runNumeric(StepProgram& program) {
  double stack[kNumericDepth];
  stack[0] = stack[1] = 0.0;  // a top step's operands, also for a program of one leaf
  size_t top = 0;
  Step* step = program.steps.data();
  Step* const last = step + program.steps.size() - 1;
  for (; step != last; ++step) {
    switch (step->numeric) {
      case NumericKind::Constant:
        stack[top++] = step->realValue;
        break;
      case NumericKind::Script:
        stack[top++] = step->record ? step->record->value.realValue : leafReal(*step);
        break;
      case NumericKind::Leaf:
        stack[top++] = leafReal(*step);
        break;
      case NumericKind::Call1:
        stack[top - 1] = functionReal(step->function, stack[top - 1], 0.0);
        break;
      case NumericKind::Call2:
        --top;
        stack[top - 1] = functionReal(step->function, stack[top - 1], stack[top]);
        break;
      default:  // an infix operator
        --top;
        stack[top - 1] = infixReal(step->numeric, stack[top - 1], stack[top]);
        break;
    }
  }
  return {stack[0], stack[1]};
}

bool runsNumerically(const StepProgram* program) {
  return program && program->shape == ProgramShape::Numeric && program->depth <= kNumericDepth;
}

// The top step of a numeric program on its operands: its real view, or its value into `out`.
double topReal(const Step& step, TopOperands operands) {
  if (step.kind == StepKind::Binary) return infixReal(step.numeric, operands.x, operands.y);
  return functionReal(step.function, operands.x, step.kind == StepKind::Call2 ? operands.y : 0.0);
}

void topInto(const Step& step, TopOperands operands, Value& out) {
  if (step.kind == StepKind::Binary) return infixInto(step.numeric, operands.x, operands.y, out);
  setReal(out, topReal(step, operands));
}

// A quiet leaf's value where it lies: in its record or its step. Valid until the next
// assignment; nothing can wait while one is held.
struct LeafView {
  ValueType type = ValueType::TypeInteger;
  int32_t intValue = 0;
  double realValue = 0.0;
  std::string_view text;  // TypeString only
};

// A constant leaf's view (a Zero step, or any other, gives the zero value).
inline LeafView constantView(const Step& step) {
  switch (step.kind) {
    case StepKind::Integer: return {ValueType::TypeInteger, step.intValue, step.realValue, {}};
    case StepKind::Real: return {ValueType::TypeReal, step.intValue, step.realValue, {}};
    case StepKind::Text: return {ValueType::TypeString, step.intValue, step.realValue, step.token->text};
    default: return {};
  }
}

inline LeafView recordView(const VariableRecord& record) {
  const Value& value = record.value;
  return {value.type, value.intValue, value.realValue, value.text};
}

LeafView viewOf(Step& step) {
  if (step.kind != StepKind::Script) return constantView(step);
  const VariableRecord* record = boundRecord(step);
  return record ? recordView(*record) : LeafView{};
}

// A LeafEquality program: 1.0 when = holds (<> does not), else 0.0; texts compared in place.
inline double equalityReal(const LeafView& l, const LeafView& r, OperatorCode op) {
  const bool bothStrings = l.type == ValueType::TypeString && r.type == ValueType::TypeString;
  const bool equal = bothStrings ? l.text == r.text : l.realValue == r.realValue;
  return equal == (op == OperatorCode::Equal) ? 1.0 : 0.0;
}

double leafEqualityReal(StepProgram& program) {
  // Left before right: the left leaf binds first, as the steps' order has it.
  const LeafView l = viewOf(program.steps[0]);
  return equalityReal(l, viewOf(program.steps[1]), program.steps[2].op);
}

// Stores a leaf's value into `record` as storeValue would store it.
void storeView(VariableRecord& record, const LeafView& view) {
  Value& value = record.value;
  if (view.type == ValueType::TypeString) {
    if (view.text.data() != value.text.data()) value.text.assign(view.text);
  } else {
    value.text.clear();
  }
  value.type = view.type;
  value.intValue = view.intValue;
  value.realValue = view.realValue;
}

Value valueOf(const LeafView& view) {
  return Value{view.type, view.intValue, view.realValue, std::string(view.text)};
}

// The fetch phase: each model variable of the prefetch list that has a record is read into it.
void prefetch(ExpressionCode& code) {
  for (Fetch& fetch : code.fetches) {
    if (!fetch.record) fetch.record = findVariable(fetch.token->text);
    if (fetch.record) fetchIntoRecord(*fetch.token, *fetch.record);
  }
}

// The steps of the subtree at the tree's cursor (none for no cursor). Subtrees other than the
// root are the elements of a command's argument list; each is flattened once.
StepProgram* programAtCursor(ExpressionCode& code, ExpressionTree& tree) {
  if (!tree.cursor) return nullptr;
  if (tree.cursor == tree.root) return &code.root;
  for (auto& element : code.elements) {
    if (element.first == tree.cursor) return element.second.get();
  }
  code.elements.emplace_back(tree.cursor, std::make_unique<StepProgram>(compileSteps(tree.cursor)));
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
  if (tree.cursor == tree.root && tree.root) [[likely]] return &code.root;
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
  VariableRecord fresh;
  fresh.name = std::string(target.text);
  fresh.kind = TokenKind::Identifier;
  return addVariable(std::move(fresh));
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
  return QuickState::Quick;
}

// Settles the quick state of `code` after an evaluation of its root has bound what it could.
inline void noteQuickState(ExpressionCode& code, const ExpressionTree& tree) {
  if (code.quick == QuickState::Unknown && tree.cursor == tree.root) code.quick = quickStateOf(code);
}

// The tree's code when its root, at the cursor, takes the quick path; else none.
inline ExpressionCode* quickCode(ExpressionTree& tree) {
  auto* code = static_cast<ExpressionCode*>(tree.code.get());
  if (code && code->quick == QuickState::Quick && code->epoch == evalState().epoch &&
      tree.cursor == tree.root) [[likely]] {
    return code;
  }
  return nullptr;
}

// A leaf of a quick program, read in place: a constant or a bound script variable.
inline LeafView quickView(const Step& step) {
  return step.kind == StepKind::Script ? recordView(*step.record) : constantView(step);
}

// The three phases of an evaluation on the quick path: nothing to fetch, then the stale phase.
inline void quickPhases() {
  EvalState& state = evalState();
  state.fetchFailed = false;
  ++state.cacheGeneration;
}

// A leaf of a quick numeric program: a constant or a bound script variable.
inline double quickLeafReal(const Step& step) {
  return step.numeric == NumericKind::Script ? step.record->value.realValue : step.realValue;
}

inline bool isQuickLeaf(const Step& step) {
  return step.numeric == NumericKind::Constant || step.numeric == NumericKind::Script;
}

// runNumeric on a quick program; one or two leaves under the top step are read without the loop.
inline TopOperands quickOperands(StepProgram& program) {
  const Step* steps = program.steps.data();
  switch (program.steps.size()) {
    case 2: return {quickLeafReal(steps[0]), 0.0};
    case 3:
      if (isQuickLeaf(steps[1])) return {quickLeafReal(steps[0]), quickLeafReal(steps[1])};
      [[fallthrough]];
    default:
      return runNumeric(program);
  }
}

inline double quickEqualityReal(const StepProgram& program) {
  const Step* steps = program.steps.data();
  return equalityReal(quickView(steps[0]), quickView(steps[1]), steps[2].op);
}

double quickReal(StepProgram& program) {
  quickPhases();
  switch (program.shape) {
    case ProgramShape::Numeric: return topReal(program.steps.back(), quickOperands(program));
    case ProgramShape::Leaf: return quickView(program.steps[0]).realValue;
    default: return quickEqualityReal(program);
  }
}

void quickAssign(StepProgram& program, VariableRecord& target) {
  quickPhases();
  switch (program.shape) {
    case ProgramShape::Numeric: return topInto(program.steps.back(), quickOperands(program), target.value);
    case ProgramShape::Leaf: return storeView(target, quickView(program.steps[0]));
    default: return setInteger(target.value, quickEqualityReal(program) != 0.0 ? 1 : 0);
  }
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
  if (ExpressionCode* code = quickCode(tree)) return quickReal(code->root);
  return evaluateRealSlow(tree);
}

void assignExpression(const Token& target, ExpressionTree& tree) {
  ExpressionCode* code = quickCode(tree);
  if (code && code->targetToken == &target && code->target) return quickAssign(code->root, *code->target);
  assignSlow(target, tree);
}

Value evaluateNode(ExpressionTree& tree) {
  ExpressionCode& code = codeOf(tree);
  return runInFrame(programAtCursor(code, tree), false, [](Value& value) { return std::move(value); });
}

bool fetchFailed() { return evalState().fetchFailed; }

}  // namespace zup
