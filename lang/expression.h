// lang/expression.h: expression nodes and trees, their pool, and the expression parser.
#pragma once

#include <memory>

#include "lang/program_list.h"
#include "lang/token.h"

namespace zup {

// One node of an expression tree. The links do not own: every node lives in an
// ExpressionPool, which frees them all at once.
struct ExpressionNode {
  ExpressionNode* left = nullptr;   // left operand of an infix operator
  ExpressionNode* right = nullptr;  // right operand, operand of a unary sign, or first argument of a function
  ExpressionNode* next = nullptr;   // following element of a comma list
  Token token;                      // what the node is; Combined once its operands are attached
};

static_assert(sizeof(ExpressionNode) <= 64, "a program keeps one node per operand and operator");

// What the evaluator keeps of a tree between evaluations (its flattened steps). Opaque here; the
// tree owns it, so it lives and dies with the program.
struct TreeCode {
  virtual ~TreeCode() = default;
};

// One tree. `cursor` is where the attach operations work and where the evaluator reads.
// A program keeps one tree per statement with arguments, so it holds nothing more.
struct ExpressionTree {
  ExpressionNode* root = nullptr;
  ExpressionNode* cursor = nullptr;
  std::unique_ptr<TreeCode> code;  // made by the evaluator at the tree's first evaluation

  // Attach [other]'s root into the named slot of the cursor node (or make it the root when
  // there is no cursor). A taken slot attaches nothing and leaves [other] as it was. On success
  // the cursor moves to the attached node and [other] is emptied; true then.
  bool attachLeft(ExpressionTree& other) { return attach(&ExpressionNode::left, other); }
  bool attachRight(ExpressionTree& other) { return attach(&ExpressionNode::right, other); }
  bool attachNext(ExpressionTree& other) { return attach(&ExpressionNode::next, other); }

  // Moves the cursor to the root and gives the root's token (none for an empty tree).
  const Token* rootToken() {
    cursor = root;
    return root ? &root->token : nullptr;
  }

 private:
  bool attach(ExpressionNode* ExpressionNode::*slot, ExpressionTree& other);
};

// Owner of the expression nodes of one program. Nodes keep their addresses for the life of the
// pool; a released node (a bracket or comma that has done its job) is reused.
class ExpressionPool {
 public:
  // A node without links that holds [token].
  ExpressionNode* make(const Token& token) { return nodes_.make(nullptr, nullptr, nullptr, token); }
  void release(ExpressionNode* node) { nodes_.release(node); }

 private:
  StablePool<ExpressionNode> nodes_;
};

struct StatementRecord;

// The elements of a statement while it is read: one tree per element.
using WorkList = CursorList<ExpressionTree>;

// Reduces the statement's work list [list] to one tree and pushes it onto record.arguments; the
// list is left empty. New nodes come from and spent ones go back to [pool]. On failure the error
// is reported on the statement's head and the record is marked Failed; false then.
bool buildExpressions(StatementRecord& record, WorkList& list, ExpressionPool& pool);

// One reduction over the window of [list]: function calls, unary signs, the infix operators
// level by level, then the comma list. False after reporting an error on [record].
bool reduceWindow(StatementRecord& record, WorkList& list, ExpressionPool& pool);

}  // namespace zup
