// eval/evaluator.h: evaluation of expression trees into values.
#pragma once

#include <cstdint>
#include <vector>

#include "eval/value.h"
#include "lang/expression.h"
#include "lang/token.h"

namespace zup {

// Visits the subtree at `node` following `left` and `right` only: left subtree, right subtree,
// then `visit(node)`. Stops as soon as a visit gives 0 and gives 0; otherwise gives the last
// visit's result (1 for an empty subtree). Keeps its own stack: any depth.
template <class Visit>
int32_t walkPostOrder(ExpressionNode* node, Visit&& visit) {
  struct Pending {
    ExpressionNode* node;
    bool childrenDone;
  };
  int32_t result = 1;
  std::vector<Pending> work;
  if (node) work.push_back({node, false});
  while (!work.empty()) {
    const Pending pending = work.back();
    work.pop_back();
    if (pending.childrenDone) {
      result = visit(*pending.node);
      if (result == 0) return 0;
      continue;
    }
    work.push_back({pending.node, true});
    if (pending.node->right()) work.push_back({pending.node->right(), false});
    if (pending.node->left()) work.push_back({pending.node->left(), false});
  }
  return result;
}

// Evaluates the subtree at the tree's cursor in three phases: every model variable reached from
// the root through left and right links is fetched from the simulator (later elements of a comma
// list are read on demand), the subtree is evaluated, and the fetched values become stale again.
// fetchFailed() then tells whether some fetch failed. Never fails: whatever cannot be computed
// gives the zero value. Trees of any depth: nothing here recurses.
Value evaluateExpression(ExpressionTree& tree);

// evaluateExpression(tree).realValue, in the same three phases.
double evaluateExpressionReal(ExpressionTree& tree);

// assignVariable(target, evaluateExpression(tree)), without the copy of the value in between.
void assignExpression(const Token& target, ExpressionTree& tree);

// Evaluates the subtree at the tree's cursor without the fetch and stale phases.
Value evaluateNode(ExpressionTree& tree);

// True when the prefetch of the last evaluateExpression missed some model variable.
bool fetchFailed();

}  // namespace zup
