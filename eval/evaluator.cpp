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

// What an operator needs of its operands and what it gives.
enum class OperatorShape {
  Arithmetic,  // + - / * ^ on the real views; a real (a division by zero gives the integer 0)
  Truth,       // < <= > >= && || on the real views; the integer 1 or 0
  Equality,    // = <>: the texts when both operands are strings, else the real views
  Unknown,     // never built by the parser: both operands evaluated, the zero value
};

OperatorShape shapeOf(OperatorCode op) {
  switch (op) {
    case OperatorCode::Plus:
    case OperatorCode::Minus:
    case OperatorCode::Divide:
    case OperatorCode::Multiply:
    case OperatorCode::Power:
      return OperatorShape::Arithmetic;
    case OperatorCode::Less:
    case OperatorCode::LessEqual:
    case OperatorCode::Greater:
    case OperatorCode::GreaterEqual:
    case OperatorCode::And:
    case OperatorCode::Or:
      return OperatorShape::Truth;
    case OperatorCode::Equal:
    case OperatorCode::NotEqual:
      return OperatorShape::Equality;
    default:
      return OperatorShape::Unknown;
  }
}

// The real view of an Arithmetic or Truth operator's result.
double realInfix(OperatorCode op, double x, double y) {
  switch (op) {
    case OperatorCode::Plus: return x + y;
    case OperatorCode::Minus: return x - y;
    case OperatorCode::Divide: return x / y;
    case OperatorCode::Multiply: return x * y;
    case OperatorCode::Power: return std::pow(x, y);
    case OperatorCode::Less: return x < y ? 1.0 : 0.0;
    case OperatorCode::LessEqual: return x <= y ? 1.0 : 0.0;
    case OperatorCode::Greater: return x > y ? 1.0 : 0.0;
    case OperatorCode::GreaterEqual: return x >= y ? 1.0 : 0.0;
    case OperatorCode::And: return x != 0.0 && y != 0.0 ? 1.0 : 0.0;
    case OperatorCode::Or: return x != 0.0 || y != 0.0 ? 1.0 : 0.0;
    default: return 0.0;
  }
}

// = and <> on two full values.
bool equalValues(const Value& l, const Value& r) {
  const bool bothStrings = l.type == ValueType::TypeString && r.type == ValueType::TypeString;
  return bothStrings ? l.text == r.text : l.realValue == r.realValue;
}

// An infix operator on the operands `l` and `r`; the result replaces `l`.
void applyInfix(OperatorCode op, Value& l, const Value& r) {
  switch (shapeOf(op)) {
    case OperatorShape::Arithmetic:
      if (op == OperatorCode::Divide && r.realValue == 0.0) return setZero(l);
      return setReal(l, realInfix(op, l.realValue, r.realValue));
    case OperatorShape::Truth:
      return setInteger(l, realInfix(op, l.realValue, r.realValue) != 0.0 ? 1 : 0);
    case OperatorShape::Equality:
      return setInteger(l, equalValues(l, r) == (op == OperatorCode::Equal) ? 1 : 0);
    case OperatorShape::Unknown:
      return setZero(l);
  }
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
        applyInfix(step.op, slots[top - 2], slots[top - 1]);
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

// Runs the subtree at the cursor in a frame of the slot stack, then hands the value to `use`
// while the frame is still held (an assignment may wait, and evaluations nested in that wait take
// frames above). `phases` adds the fetch phase before and the stale phase after the run.
template <class Use>
auto evaluateWith(ExpressionTree& tree, bool phases, Use&& use) {
  ExpressionCode& code = codeOf(tree);
  EvalState& state = evalState();
  if (phases) {
    state.fetchFailed = false;
    if (!code.fetches.empty()) prefetch(code);
  }
  StepProgram* program = programAtCursor(code, tree);
  if (!program || program->steps.empty()) {
    if (phases) ++state.cacheGeneration;
    Value zero;
    return use(code, zero);
  }
  const SlotStack::Frame frame = state.slots.acquire(program->depth);
  runSteps(*program, frame.slots);
  // Every record fetched by this evaluation (or by one nested in a fetch) becomes stale at once.
  if (phases) ++state.cacheGeneration;
  auto result = use(code, frame.slots[0]);
  state.slots.release(frame);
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

}  // namespace

Value evaluateExpression(ExpressionTree& tree) {
  return evaluateWith(tree, true, [](ExpressionCode&, Value& value) { return std::move(value); });
}

double evaluateExpressionReal(ExpressionTree& tree) {
  return evaluateWith(tree, true, [](ExpressionCode&, const Value& value) { return value.realValue; });
}

void assignExpression(const Token& target, ExpressionTree& tree) {
  evaluateWith(tree, true, [&target](ExpressionCode& code, const Value& value) {
    // A plain identifier's record is bound to the tree, which always assigns to the same target.
    if (code.targetToken != &target) {
      code.targetToken = &target;
      code.target = nullptr;
    }
    if (!code.target && target.kind == TokenKind::Identifier && !hasSubstitution(target.text)) {
      code.target = &scriptRecord(target);
    }
    if (code.target) {
      storeValue(*code.target, value);
    } else {
      assignVariable(target, value);
    }
    return 0;
  });
}

Value evaluateNode(ExpressionTree& tree) {
  return evaluateWith(tree, false, [](ExpressionCode&, Value& value) { return std::move(value); });
}

bool fetchFailed() { return evalState().fetchFailed; }

}  // namespace zup
