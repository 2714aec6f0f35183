// eval/evaluator.h: evaluation of expression trees into values.
#pragma once

#include <cstdint>

#include "eval/value.h"
#include "lang/expression.h"

namespace zup {

// Visits the subtree at `node` following `left` and `right` only: left subtree, right subtree,
// then `visit(node)`. Stops as soon as a visit gives 0 and gives 0; otherwise gives the last
// visit's result (1 for an empty subtree).
template <class Visit>
int32_t walkPostOrder(ExpressionNode* node, Visit&& visit) {
  if (!node) return 1;
  if (walkPostOrder(node->left, visit) == 0) return 0;
  if (walkPostOrder(node->right, visit) == 0) return 0;
  return visit(*node);
}

// Evaluates the subtree at the tree's cursor in three phases: every model variable reached from
// the root through left and right links is fetched from the simulator (later elements of a comma
// list are read on demand), the subtree is evaluated, and the fetched values become stale again.
// fetchFailed() then tells whether some fetch failed. Never fails: whatever cannot be computed
// gives the zero value.
Value evaluateExpression(ExpressionTree& tree);

// Evaluates the subtree at the tree's cursor without the fetch and stale phases. The cursor
// stays on the subtree's top node.
Value evaluateNode(ExpressionTree& tree);

// The same into `out`, for the subtree at `node` (none gives the zero value). The evaluator and
// the built-in functions call this one: it builds no Value per node.
void evaluateNodeInto(const ExpressionNode* node, Value& out);

// The real view of the subtree at `node`: the realValue evaluateNodeInto would give, found
// without building values where the operators need only numbers.
double evaluateReal(const ExpressionNode* node);

// evaluateExpression(tree).realValue, in the same three phases.
double evaluateExpressionReal(ExpressionTree& tree);

// True when the prefetch of the last evaluateExpression missed some model variable.
bool fetchFailed();

}  // namespace zup
