// tests/lang/expression_pool_test.cpp: ReservedMemory growth in place, and ExpressionPool nodes and their 32-bit links.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "lang/expression.h"
#include "lang/reserved_memory.h"

namespace zup {
namespace {

Token numberToken(double value) {
  Token token;
  token.kind = TokenKind::IntegerConstant;
  token.realValue = value;
  return token;
}

// Growing never moves what was committed, keeps its contents, and stops at the reserved range.
TEST(ReservedMemory, GrowsInPlaceUpToItsRange) {
  ReservedMemory memory;
  ASSERT_TRUE(memory.commit(1));
  std::byte* const start = memory.data();
  start[0] = std::byte{42};
  for (size_t bytes : {size_t{20000}, size_t{300000}, size_t{5} << 20, size_t{9} << 20}) {
    SCOPED_TRACE(bytes);
    ASSERT_TRUE(memory.commit(bytes));
    EXPECT_EQ(memory.data(), start);
    EXPECT_GE(memory.committed(), bytes);
    memory.data()[bytes - 1] = std::byte{7};  // usable up to the last byte asked for
  }
  EXPECT_EQ(start[0], std::byte{42});
  EXPECT_FALSE(memory.commit(ReservedMemory::kMaxBytes + 1));
  ReservedMemory moved = std::move(memory);
  EXPECT_EQ(moved.data(), start);
  EXPECT_EQ(memory.data(), nullptr);
}

// Links reach in both directions across the pieces the range grows by (some 200,000 nodes fill
// three of them), nodes never move, and a released node comes back without its old links.
TEST(ExpressionPool, LinksSpanTheWholePool) {
  ExpressionPool pool;
  std::vector<ExpressionNode*> nodes;
  for (int i = 0; i < 200000; ++i) nodes.push_back(pool.make(numberToken(i)));
  ExpressionNode* first = nodes.front();
  ExpressionNode* last = nodes.back();
  first->setLeft(last);
  first->setNext(nodes[1]);
  last->setRight(first);
  EXPECT_EQ(first->left(), last);
  EXPECT_EQ(first->next(), nodes[1]);
  EXPECT_EQ(first->right(), nullptr);
  EXPECT_EQ(last->right(), first);
  EXPECT_EQ(last->right()->left()->token.realValue, 199999.0);
  for (size_t i = 0; i < nodes.size(); i += 9973) EXPECT_EQ(nodes[i]->token.realValue, static_cast<double>(i));
  pool.release(first);
  ExpressionNode* again = pool.make(numberToken(-1));
  EXPECT_EQ(again, first);
  EXPECT_EQ(again->left(), nullptr);
  EXPECT_EQ(again->next(), nullptr);
  EXPECT_EQ(again->token.realValue, -1.0);
}

// A tree keeps its cursor as a distance from its root: nodes made before the root, after it and
// far from it (reused ones among them) all come back, and so does none.
TEST(ExpressionTree, CursorComesBackWhereverItsNodeLies) {
  ExpressionPool pool;
  ExpressionNode* before = pool.make(numberToken(1));
  ExpressionNode* root = pool.make(numberToken(2));
  std::vector<ExpressionNode*> far;
  for (int i = 0; i < 100000; ++i) far.push_back(pool.make(numberToken(i)));
  pool.release(far.front());
  ExpressionNode* reused = pool.make(numberToken(3));

  ExpressionTree tree(root);
  EXPECT_EQ(tree.cursor(), root);
  EXPECT_TRUE(tree.cursorAtRoot());
  for (ExpressionNode* node : {before, far.back(), reused, root}) {
    tree.setCursor(node);
    EXPECT_EQ(tree.cursor(), node);
    EXPECT_EQ(tree.cursorAtRoot(), node == root);
  }
  tree.setCursor(nullptr);
  EXPECT_EQ(tree.cursor(), nullptr);
  EXPECT_FALSE(tree.cursorAtRoot());
  tree.moveCursorToRoot();
  EXPECT_EQ(tree.cursor(), root);

  const ExpressionTree empty;  // no root, no cursor: the cursor is at the (missing) root
  EXPECT_EQ(empty.cursor(), nullptr);
  EXPECT_TRUE(empty.cursorAtRoot());
}

}  // namespace
}  // namespace zup
