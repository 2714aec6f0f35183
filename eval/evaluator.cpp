// eval/evaluator.cpp: the three phases of an evaluation and the operator table.
//
// Most operators read only the real views of their operands: arithmetic, the order comparisons,
// && and ||, and every built-in function but getenv. Their operands are evaluated as plain
// doubles (evaluateReal), which builds no Value, copies no text and leaves a variable's record
// untouched. A full Value is made only where the type or the text matters: at the root of an
// assignment, under = and <>, under a unary sign and for getenv. Both paths visit the same nodes
// in the same order, left before right, so reads, waits and rand draws happen exactly as before:
// evaluateReal(node) always equals the realValue of evaluateNodeInto(node).
#include "eval/evaluator.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "eval/eval_state.h"
#include "eval/functions.h"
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

// The real view of an Arithmetic, Truth or Unknown operator's result.
double realInfix(OperatorCode op, double x, double y) {
  switch (op) {
    case OperatorCode::Plus: return x + y;
    case OperatorCode::Minus: return x - y;
    case OperatorCode::Divide: return y == 0.0 ? 0.0 : x / y;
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

bool bothStrings(const Value& l, const Value& r) {
  return l.type == ValueType::TypeString && r.type == ValueType::TypeString;
}

// = and <> on two full values.
bool equalValues(const Value& l, const Value& r) {
  return bothStrings(l, r) ? l.text == r.text : l.realValue == r.realValue;
}

bool isSign(OperatorCode op) { return op == OperatorCode::Plus || op == OperatorCode::Minus; }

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

// The left operand's real view; a missing left operand (never built by the parser) counts as
// the zero value.
double leftReal(const ExpressionNode& node) { return node.left ? evaluateReal(node.left) : 0.0; }

// The operands of = or <> as full values, left first, then the comparison.
bool operandsEqual(const ExpressionNode& node) {
  Value left;
  Value right;
  if (node.left) evaluateNodeInto(node.left, left);
  evaluateNodeInto(node.right, right);
  return equalValues(left, right);
}

// An operator node (not a function call) into `out`.
void evaluateOperator(const ExpressionNode& node, Value& out) {
  const OperatorCode op = node.token.op;
  if (!node.left && isSign(op)) {
    evaluateNodeInto(node.right, out);
    applySign(op, out);
    return;
  }
  // Both operands are always evaluated, left first: && and || do not skip their right side.
  switch (shapeOf(op)) {
    case OperatorShape::Arithmetic: {
      const double x = leftReal(node);
      const double y = evaluateReal(node.right);
      if (op == OperatorCode::Divide && y == 0.0) return setZero(out);
      return setReal(out, realInfix(op, x, y));
    }
    case OperatorShape::Truth: {
      const double x = leftReal(node);
      return setInteger(out, realInfix(op, x, evaluateReal(node.right)) != 0.0 ? 1 : 0);
    }
    case OperatorShape::Equality: {
      const bool equal = operandsEqual(node);
      return setInteger(out, equal == (op == OperatorCode::Equal) ? 1 : 0);
    }
    case OperatorShape::Unknown:
      leftReal(node);
      evaluateReal(node.right);
      return setZero(out);
  }
}

// The real view of an operator node (not a function call).
double operatorReal(const ExpressionNode& node) {
  const OperatorCode op = node.token.op;
  const OperatorShape shape = shapeOf(op);
  if (shape == OperatorShape::Equality || (!node.left && isSign(op))) {
    Value value;
    evaluateOperator(node, value);
    return value.realValue;
  }
  const double x = leftReal(node);
  return realInfix(op, x, evaluateReal(node.right));
}

// Variable leaves: leafValue decides (script variable, model variable, time, status). Its result
// is moved, not copied, into place.
void leafValueInto(const Token& token, Value& out) { out = leafValue(token); }
double leafRealValue(const Token& token) { return leafValue(token).realValue; }

// A constant leaf into `out`; variables go through leafValueInto.
void leafInto(const Token& token, Value& out) {
  switch (token.kind) {
    case TokenKind::IntegerConstant: return setInteger(out, token.intValue);
    case TokenKind::RealConstant: return setReal(out, token.realValue);
    case TokenKind::TextConstant: return setString(out, token.text);
    default: return leafValueInto(token, out);
  }
}

// The real view of a leaf. An integer constant's is its integer, as newInteger gives it.
double leafReal(const Token& token) {
  switch (token.kind) {
    case TokenKind::IntegerConstant: return static_cast<double>(token.intValue);
    case TokenKind::RealConstant: return token.realValue;
    case TokenKind::TextConstant: return textToNumber(token.text);
    default: return leafRealValue(token);
  }
}

// Prefetch of the subtree at `node` (not none), in the post-order of walkPostOrder. Leaves are
// tested before the call rather than after it: most nodes are leaves.
void prefetchModelVariables(ExpressionNode& node) {
  if (node.left) prefetchModelVariables(*node.left);
  if (node.right) prefetchModelVariables(*node.right);
  if (node.token.kind == TokenKind::ModelVariable) fetchModelVariable(node.token);
}

// The fetch phase of evaluateExpression; the stale phase is endEvaluation.
void beginEvaluation(ExpressionTree& tree) {
  evalState().fetchFailed = false;
  if (tree.root) prefetchModelVariables(*tree.root);
}

// Every record fetched by beginEvaluation (or by an evaluation nested in a fetch) becomes
// stale at once.
void endEvaluation() { ++evalState().cacheGeneration; }

}  // namespace

void evaluateNodeInto(const ExpressionNode* node, Value& out) {
  if (!node) return setZero(out);
  const Token& token = node->token;
  if (token.kind != TokenKind::Combined) return leafInto(token, out);
  if (token.op == OperatorCode::FunctionCall) {
    return evaluateFunctionInto(token.code, node->right, out);
  }
  evaluateOperator(*node, out);
}

double evaluateReal(const ExpressionNode* node) {
  if (!node) return 0.0;
  const Token& token = node->token;
  if (token.kind != TokenKind::Combined) return leafReal(token);
  if (token.op == OperatorCode::FunctionCall) return evaluateFunctionReal(token.code, node->right);
  return operatorReal(*node);
}

Value evaluateNode(ExpressionTree& tree) {
  Value value;
  evaluateNodeInto(tree.cursor, value);
  return value;
}

Value evaluateExpression(ExpressionTree& tree) {
  beginEvaluation(tree);
  Value value;
  evaluateNodeInto(tree.cursor, value);
  endEvaluation();
  return value;
}

double evaluateExpressionReal(ExpressionTree& tree) {
  beginEvaluation(tree);
  const double real = evaluateReal(tree.cursor);
  endEvaluation();
  return real;
}

bool fetchFailed() { return evalState().fetchFailed; }

}  // namespace zup
