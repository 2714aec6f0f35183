// lang/expression.h: expression nodes and trees, their pool, and the expression parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "lang/program_list.h"
#include "lang/reserved_memory.h"
#include "lang/token.h"

namespace zup {

// One node of an expression tree. Every node lives in an ExpressionPool, which frees them all at
// once; the links do not own. A link is kept as the distance in nodes from this node to the
// linked one (0 for none: a node never links to itself), which the pool's one unmoving range
// keeps within 32 bits. Read and set the links through left(), setLeft() and so on.
struct ExpressionNode {
  Token token;            // what the node is; Combined once its operands are attached
  int32_t leftLink = 0;   // left operand of an infix operator
  int32_t rightLink = 0;  // right operand, operand of a unary sign, or first argument of a function
  int32_t nextLink = 0;   // following element of a comma list

  ExpressionNode* left() const { return linked(leftLink); }
  ExpressionNode* right() const { return linked(rightLink); }
  ExpressionNode* next() const { return linked(nextLink); }
  void setLeft(const ExpressionNode* node) { leftLink = linkTo(node); }
  void setRight(const ExpressionNode* node) { rightLink = linkTo(node); }
  void setNext(const ExpressionNode* node) { nextLink = linkTo(node); }

  // The link value that names [node] (a node of the same pool) from this one.
  int32_t linkTo(const ExpressionNode* node) const { return node ? static_cast<int32_t>(node - this) : 0; }
  ExpressionNode* linked(int32_t link) const {
    return link ? const_cast<ExpressionNode*>(this) + link : nullptr;
  }
};

static_assert(sizeof(ExpressionNode) <= 36, "a program keeps one node per operand and operator");

// What the evaluator keeps of a tree between evaluations (its flattened steps). Opaque here; the
// tree owns it, so it lives and dies with the program.
struct TreeCode {
  virtual ~TreeCode() = default;
};

// One tree. The cursor is where the attach operations work and where the evaluator reads.
// A program keeps one tree per statement with arguments, so it holds nothing more: the cursor
// is kept as its distance in nodes from the root, as the node links are (a cursor lies in the
// root's pool, so a tree gets its root before its cursor).
struct ExpressionTree {
  ExpressionTree() = default;
  // A tree of [top] with the cursor on it.
  explicit ExpressionTree(ExpressionNode* top) : root(top), cursorOffset_(top ? 0 : kNoCursor) {}

  ExpressionNode* root = nullptr;
  std::unique_ptr<TreeCode> code;  // made by the evaluator at the tree's first evaluation

  ExpressionNode* cursor() const { return cursorOffset_ == kNoCursor ? nullptr : root + cursorOffset_; }
  void setCursor(const ExpressionNode* node) {
    cursorOffset_ = node ? static_cast<int32_t>(node - root) : kNoCursor;
  }
  void moveCursorToRoot() { cursorOffset_ = root ? 0 : kNoCursor; }
  // cursor() == root, without working the cursor out.
  bool cursorAtRoot() const { return cursorOffset_ == 0 || (cursorOffset_ == kNoCursor && !root); }

  // Attach [other]'s root into the named slot of the cursor node (or make it the root when
  // there is no cursor). A taken slot attaches nothing and leaves [other] as it was. On success
  // the cursor moves to the attached node and [other] is emptied; true then.
  bool attachLeft(ExpressionTree& other) { return attach(&ExpressionNode::leftLink, other); }
  bool attachRight(ExpressionTree& other) { return attach(&ExpressionNode::rightLink, other); }
  bool attachNext(ExpressionTree& other) { return attach(&ExpressionNode::nextLink, other); }

  // Moves the cursor to the root and gives the root's token (none for an empty tree).
  const Token* rootToken() {
    moveCursorToRoot();
    return root ? &root->token : nullptr;
  }

 private:
  static constexpr int32_t kNoCursor = INT32_MIN;

  bool attach(int32_t ExpressionNode::*slot, ExpressionTree& other);

  int32_t cursorOffset_ = kNoCursor;  // cursor - root in nodes, or kNoCursor for none
};

// The argument trees of a statement: one tree (its elements chained by next) or none. Only a goto
// or label given more than one name collects more, and that is an error: past the first, a tree
// is only counted (up to kMaxCount), its nodes staying in the pool. at(i) gives none past the
// first tree.
class StatementArguments {
 public:
  static constexpr int32_t kMaxCount = 255;

  void push(ExpressionTree tree) {
    if (count_ == 0) first_ = std::move(tree);
    if (count_ < kMaxCount) ++count_;
  }

  ExpressionTree* at(int32_t i) { return i == 0 && count_ > 0 ? &first_ : nullptr; }
  const ExpressionTree* at(int32_t i) const { return i == 0 && count_ > 0 ? &first_ : nullptr; }
  int32_t count() const { return count_; }
  bool empty() const { return count_ == 0; }

 private:
  [[no_unique_address]] ExpressionTree first_{};  // count_ sits in its tail padding
  uint8_t count_ = 0;
};

// Owner of the expression nodes of one program. The nodes sit side by side in one range of
// address space that never moves (so links fit in 32 bits, and nodes keep their addresses for
// the life of the pool); a released node (a bracket or comma that has done its job) is reused.
// Running out of that range is running out of memory: make() then fails as operator new does.
class ExpressionPool {
 public:
  // A node without links that holds [token].
  ExpressionNode* make(const Token& token);
  void release(ExpressionNode* node) {
    *node = ExpressionNode{};
    free_.push_back(node);
  }

 private:
  static_assert(std::is_trivially_destructible_v<ExpressionNode>, "the pool never destroys a node");

  ReservedMemory memory_;
  size_t used_ = 0;                    // nodes handed out from the range, released ones included
  std::vector<ExpressionNode*> free_;  // released nodes, reused first
};

struct StatementRecord;

// The elements of a statement while it is read: one tree per element.
using WorkList = CursorList<ExpressionTree>;

// Reduces the statement's work list [list] to one tree and pushes it onto record.arguments; the
// list is left empty. New nodes come from and spent ones go back to [pool]. On failure the error
// is reported on the statement's head and the record is marked Failed; false then.
bool buildExpressions(StatementRecord& record, WorkList& list, ExpressionPool& pool);

// Builds the same tree as buildExpressions straight from the statement's tokens [tokens], for
// the shapes nearly every script is made of: operands, signs, infix operators, functions and
// bracket groups (a bracketed list only as a function's argument), nested at most
// kDirectDepth groups deep. Gives false, with nothing changed (the nodes it made are back in
// [pool]) and nothing reported, for any other sequence, erroneous ones included: the work-list
// reduction then builds or rejects it. [made] is scratch space, kept by the caller between calls.
inline constexpr int kDirectDepth = 64;
bool buildExpressionsDirect(StatementRecord& record, std::span<const Token> tokens, ExpressionPool& pool,
                            std::vector<ExpressionNode*>& made);

// One reduction over the window of [list]: function calls, unary signs, the infix operators
// level by level, then the comma list. False after reporting an error on [record].
bool reduceWindow(StatementRecord& record, WorkList& list, ExpressionPool& pool);

}  // namespace zup
