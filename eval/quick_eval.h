// eval/quick_eval.h: the quick path of an evaluation: constants and bound script variables read in place, numbers on doubles.
//
// The statement loop calls these inline, so a statement whose tree takes the quick path costs
// no call into the evaluator. ExpressionCode::quick tells which trees take it.
#pragma once

#include <cmath>
#include <cstddef>
#include <string_view>

#include "eval/eval_state.h"
#include "eval/expression_code.h"
#include "eval/functions.h"
#include "eval/value.h"
#include "lang/expression.h"

namespace zup {

// The real view of an operator other than = and <> (Add to Unknown) on the real views x and y.
// Comparisons and logical operators give 1.0 or 0.0; a division by zero gives 0.0. Always inline:
// a call costs more than most operators, and the numeric loop would otherwise make one per step.
[[gnu::always_inline]] inline double infixReal(NumericKind kind, double x, double y) {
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
inline void infixInto(NumericKind kind, double x, double y, Value& out) {
  if (kind >= NumericKind::Add && kind <= NumericKind::Power) {
    if (kind == NumericKind::Divide && y == 0.0) return setZero(out);
    return setReal(out, infixReal(kind, x, y));
  }
  if (kind >= NumericKind::Less && kind <= NumericKind::Or) {
    return setInteger(out, infixReal(kind, x, y) != 0.0 ? 1 : 0);
  }
  setZero(out);
}

// Programs at most this deep run numerically on the machine stack; deeper ones take slots.
constexpr size_t kNumericDepth = 32;

// Whether the integer view of the operator's real view on x and y is not 0, as a condition asks:
// a comparison or a logical operator holds or not, and any other value v counts when |v| >= 1.
[[gnu::always_inline]] inline bool infixHolds(NumericKind kind, double x, double y) {
  switch (kind) {
    case NumericKind::Less: return x < y;
    case NumericKind::LessEqual: return x <= y;
    case NumericKind::Greater: return x > y;
    case NumericKind::GreaterEqual: return x >= y;
    case NumericKind::And: return x != 0.0 && y != 0.0;
    case NumericKind::Or: return x != 0.0 || y != 0.0;
    default: return std::fabs(infixReal(kind, x, y)) >= 1.0;
  }
}

// The operands of a numeric program's top step: every step but the last runs on doubles.
struct TopOperands {
  double x = 0.0;
  double y = 0.0;
};

// Runs every step of a numeric program but the last on doubles, `leaf(step)` giving the real view
// of each leaf; gives the last step's operands.
template <class LeafReal>
TopOperands runNumericWith(StepProgram& program, LeafReal&& leaf) {
  double stack[kNumericDepth];
  stack[0] = stack[1] = 0.0;  // a top step's operands, also for a program of one leaf
  size_t top = 0;
  Step* step = program.steps.data();
  Step* const last = step + program.steps.size() - 1;
  for (; step != last; ++step) {
    switch (step->numeric) {
      case NumericKind::Constant:
      case NumericKind::Script:
      case NumericKind::Leaf:
        stack[top++] = leaf(*step);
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

// runNumericWith every leaf as the full evaluation reads it (a name without a record is looked
// up, a model variable may be read).
TopOperands runNumeric(StepProgram& program);

// The top step of a numeric program on its operands: its real view, or its value into `out`.
inline double topReal(const Step& step, TopOperands operands) {
  if (step.kind == StepKind::Binary) return infixReal(step.numeric, operands.x, operands.y);
  return functionReal(step.function, operands.x, step.kind == StepKind::Call2 ? operands.y : 0.0);
}

inline void topInto(const Step& step, TopOperands operands, Value& out) {
  if (step.kind == StepKind::Binary) return infixInto(step.numeric, operands.x, operands.y, out);
  setReal(out, topReal(step, operands));
}

// A quiet leaf's value where it lies: in its record or its step. Valid until the next
// assignment; nothing can wait while one is held. Storing it shares its text.
struct LeafView {
  ValueType type = ValueType::TypeInteger;
  int32_t intValue = 0;
  double realValue = 0.0;
  const SharedText* text = nullptr;  // TypeString only
};

// A constant leaf's view (a Zero step, or any other, gives the zero value).
inline LeafView constantView(const Step& step) {
  switch (step.kind) {
    case StepKind::Integer: return {ValueType::TypeInteger, step.intValue, step.realValue, {}};
    case StepKind::Real: return {ValueType::TypeReal, step.intValue, step.realValue, {}};
    case StepKind::Text: return {ValueType::TypeString, step.intValue, step.realValue, &step.text};
    default: return {};
  }
}

inline LeafView recordView(const VariableRecord& record) {
  const Value& value = record.value;
  return {value.type, value.intValue, value.realValue, &value.text};
}

// = (op Equal) or <> on two leaf views: 1.0 when it holds, else 0.0; texts compared in place.
inline double equalityReal(const LeafView& l, const LeafView& r, OperatorCode op) {
  const bool bothStrings = l.type == ValueType::TypeString && r.type == ValueType::TypeString;
  const bool equal = bothStrings ? *l.text == *r.text : l.realValue == r.realValue;
  return equal == (op == OperatorCode::Equal) ? 1.0 : 0.0;
}

// Whether = holds between two values (<> is its negation), as equalityReal has it: two texts by
// their characters, anything else by the real views.
inline bool equalValues(const Value& l, const Value& r) {
  if (l.type == ValueType::TypeString && r.type == ValueType::TypeString) return l.text == r.text;
  return l.realValue == r.realValue;
}

// The value of a constant leaf (as constantView has it), for a holder that keeps it beside a
// record's value; its text is shared with the step.
inline Value constantValue(const Step& step) {
  const LeafView view = constantView(step);
  return Value{view.type, view.intValue, view.realValue, view.text ? *view.text : SharedText()};
}

// Stores a leaf's value into `record` as storeValue would store it: a text is shared, not copied.
inline void storeView(VariableRecord& record, const LeafView& view) {
  Value& value = record.value;
  if (view.type == ValueType::TypeString) {
    value.text = *view.text;
  } else {
    value.text.clear();
  }
  value.type = view.type;
  value.intValue = view.intValue;
  value.realValue = view.realValue;
}

// Copies a value into a script variable's: the numbers always, the text only when the two hold
// different ones (a number copy then touches no reference count). The text is shared whatever the
// type: a number's text is empty, though it may be a kept buffer (see SharedText::clear), and
// sharing that is as good as emptying the target's.
inline void copyValue(Value& to, const Value& from) {
  if (!to.text.sameAs(from.text)) [[unlikely]] to.text = from.text;
  to.type = from.type;
  to.intValue = from.intValue;
  to.realValue = from.realValue;
}

// The tree's code when its root, at the cursor, takes the quick path; else none.
inline ExpressionCode* quickCode(ExpressionTree& tree) {
  auto* code = static_cast<ExpressionCode*>(tree.code.get());
  if (code && isQuick(code->quick) && code->epoch == evalState().epoch &&
      tree.cursorAtRoot()) [[likely]] {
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

inline double quickEqualityReal(const StepProgram& program) {
  const Step* steps = program.steps.data();
  return equalityReal(quickView(steps[0]), quickView(steps[1]), steps[2].op);
}

// The operands of the top step of a quick numeric program of more than one operator (a Numeric,
// CallBinary, BinaryLeft or BinaryRight form). Out of line, so that the statement loop stays small.
TopOperands runQuickNumeric(ExpressionCode& code);

// The operands of the top step of a quick numeric program, by its form (its code from quickCode).
[[gnu::always_inline]] inline TopOperands quickOperands(ExpressionCode& code) {
  const Step* steps = code.root.steps.data();
  switch (code.quick) {
    case QuickState::Binary: return {quickLeafReal(steps[0]), quickLeafReal(steps[1])};
    case QuickState::Call1: return {quickLeafReal(steps[0]), 0.0};
    default: return runQuickNumeric(code);
  }
}

// The real view of a quick tree's root (its code from quickCode), outside the phases of an
// evaluation: a quick program fetches nothing, so only an evaluation that others can watch (see
// quickReal) needs them. This and the others below are always inline: the statement loop keeps
// them off the call path.
[[gnu::always_inline]] inline double quickRootReal(ExpressionCode& code) {
  const Step* steps = code.root.steps.data();
  switch (code.quick) {
    case QuickState::Leaf: return quickLeafReal(steps[0]);
    case QuickState::Equality: return quickEqualityReal(code.root);
    default: return topReal(code.root.steps.back(), quickOperands(code));
  }
}

// quickRootReal in the phases of an evaluation.
[[gnu::always_inline]] inline double quickReal(ExpressionCode& code) {
  quickPhases();
  return quickRootReal(code);
}

// The record that an assignment of the quick tree to `target` stores into on the quick path: the
// bound record of a plain identifier; none until an assignment has bound it, and for other targets.
inline VariableRecord* quickTarget(const ExpressionCode& code, const Token& target) {
  return code.targetToken == &target ? code.target : nullptr;
}

// Stores a quick tree's value (its code from quickCode) into `target` (from quickTarget), outside
// the phases of an evaluation (see quickRootReal).
[[gnu::always_inline]] inline void quickStore(ExpressionCode& code, VariableRecord& target) {
  const Step* steps = code.root.steps.data();
  switch (code.quick) {
    case QuickState::Leaf: return storeView(target, quickView(steps[0]));
    case QuickState::Equality: return setInteger(target.value, quickEqualityReal(code.root) != 0.0 ? 1 : 0);
    default: return topInto(code.root.steps.back(), quickOperands(code), target.value);
  }
}

// quickStore in the phases of an evaluation.
[[gnu::always_inline]] inline void quickAssign(ExpressionCode& code, VariableRecord& target) {
  quickPhases();
  quickStore(code, target);
}

}  // namespace zup
