// eval/evaluator.cpp: the three phases of an evaluation and the operator table.
#include "eval/evaluator.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "eval/eval_state.h"
#include "eval/functions.h"
#include "eval/variable_access.h"

namespace zup {

namespace {

Value truth(bool holds) { return newInteger(holds ? 1 : 0); }

// A unary sign keeps an integer an integer; negating INT32_MIN saturates to INT32_MAX.
Value unarySign(OperatorCode op, const Value& r) {
  if (r.type != ValueType::TypeInteger) {
    return newReal(op == OperatorCode::Minus ? -r.realValue : r.realValue);
  }
  if (op == OperatorCode::Plus) return newInteger(r.intValue);
  if (r.intValue == std::numeric_limits<int32_t>::min()) {
    return newInteger(std::numeric_limits<int32_t>::max());
  }
  return newInteger(-r.intValue);
}

bool bothStrings(const Value& l, const Value& r) {
  return l.type == ValueType::TypeString && r.type == ValueType::TypeString;
}

// The result of an infix operator. A missing left operand (never built by the parser) counts as
// the zero value.
Value infix(OperatorCode op, const Value& l, const Value& r) {
  double x = l.realValue;
  double y = r.realValue;
  switch (op) {
    case OperatorCode::Plus: return newReal(x + y);
    case OperatorCode::Minus: return newReal(x - y);
    case OperatorCode::Divide: return y == 0.0 ? newZero() : newReal(x / y);
    case OperatorCode::Multiply: return newReal(x * y);
    case OperatorCode::Power: return newReal(std::pow(x, y));
    case OperatorCode::Equal: return truth(bothStrings(l, r) ? l.text == r.text : x == y);
    case OperatorCode::NotEqual: return truth(bothStrings(l, r) ? l.text != r.text : x != y);
    case OperatorCode::Less: return truth(x < y);
    case OperatorCode::LessEqual: return truth(x <= y);
    case OperatorCode::Greater: return truth(x > y);
    case OperatorCode::GreaterEqual: return truth(x >= y);
    case OperatorCode::And: return truth(x != 0.0 && y != 0.0);
    case OperatorCode::Or: return truth(x != 0.0 || y != 0.0);
    default: return newZero();
  }
}

bool isSign(OperatorCode op) { return op == OperatorCode::Plus || op == OperatorCode::Minus; }

}  // namespace

Value evaluateNode(ExpressionTree& tree) {
  ExpressionNode* node = tree.cursor;
  if (!node) return newZero();
  const Token& token = node->token;
  if (token.kind != TokenKind::Combined) return leafValue(token);
  if (token.op == OperatorCode::FunctionCall) {
    tree.cursor = node->right;
    return evaluateFunction(token.code, tree);
  }
  // Both operands are always evaluated, left first: && and || do not skip their right side.
  if (!node->left) {
    tree.cursor = node->right;
    Value right = evaluateNode(tree);
    return isSign(token.op) ? unarySign(token.op, right) : infix(token.op, newZero(), right);
  }
  tree.cursor = node->left;
  Value left = evaluateNode(tree);
  tree.cursor = node->right;
  Value right = evaluateNode(tree);
  return infix(token.op, left, right);
}

Value evaluateExpression(ExpressionTree& tree) {
  evalState().fetchFailed = false;
  walkPostOrder(tree.root, [](ExpressionNode& node) {
    if (node.token.kind == TokenKind::ModelVariable) fetchModelVariable(node.token);
    return 1;
  });
  Value value = evaluateNode(tree);
  // Every record fetched above (or by an evaluation nested in a fetch) becomes stale at once.
  ++evalState().cacheGeneration;
  return value;
}

bool fetchFailed() { return evalState().fetchFailed; }

}  // namespace zup
