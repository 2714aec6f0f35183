// tests/lang/program_list_test.cpp: cursor and window behaviour of CursorList and StablePool lifetimes.
#include "lang/program_list.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zup {
namespace {

// A list of the given values; the elements live in the fixture.
class CursorListTest : public ::testing::Test {
 protected:
  void fill(int n) {
    values_.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      values_[static_cast<size_t>(i)] = i;
      list_.append(&values_[static_cast<size_t>(i)]);
    }
  }
  ListNode<int>* node(int i) {
    ListNode<int>* n = list_.firstNode();
    while (i-- > 0) n = n->next;
    return n;
  }
  // The values met by next() from the current cursor, up to the first none.
  std::vector<int> walk() {
    std::vector<int> seen;
    for (int* v = list_.next(); v && seen.size() < 20; v = list_.next()) seen.push_back(*v);
    return seen;
  }
  std::vector<int> values_;
  CursorList<int> list_;
};

TEST_F(CursorListTest, NextStopsAfterLastAndStaysStopped) {
  fill(3);
  EXPECT_EQ(*list_.first(), 0);
  EXPECT_EQ(walk(), (std::vector<int>{1, 2}));
  EXPECT_EQ(list_.next(), nullptr);
  EXPECT_EQ(list_.next(), nullptr);
  EXPECT_EQ(list_.cursorNode(), nullptr);
}

TEST_F(CursorListTest, WindowBoundsTheWalkBothWays) {
  fill(5);
  list_.setWindow(node(1), node(3));
  EXPECT_EQ(*list_.firstInWindow(), 1);
  EXPECT_EQ(walk(), (std::vector<int>{2, 3}));
  // From none, a set window end restarts the walk at the first node of the list.
  EXPECT_EQ(*list_.next(), 0);
  list_.seek(node(3));
  EXPECT_EQ(*list_.prev(), 2);
  EXPECT_EQ(*list_.prev(), 1);
  EXPECT_EQ(list_.prev(), nullptr);
}

TEST_F(CursorListTest, RemovingTheWindowEndOpensTheWindow) {
  fill(5);
  list_.setWindow(node(1), node(3));
  list_.seek(node(3));
  list_.removeAtCursor();
  EXPECT_EQ(*list_.cursorNode()->data, 4);  // cursor on the removed node's next
  EXPECT_EQ(list_.windowEnd(), nullptr);
  EXPECT_EQ(list_.count(), 4);
  list_.firstInWindow();
  EXPECT_EQ(walk(), (std::vector<int>{2, 4}));
}

TEST_F(CursorListTest, RemovingEndsKeepsFirstAndLastRight) {
  fill(3);
  list_.first();
  list_.removeAtCursor();
  list_.seek(list_.lastNode());
  list_.removeAtCursor();
  EXPECT_EQ(list_.cursorNode(), nullptr);
  ASSERT_EQ(list_.count(), 1);
  EXPECT_EQ(list_.firstNode(), list_.lastNode());
  EXPECT_EQ(*list_.firstNode()->data, 1);
  list_.first();
  list_.removeAtCursor();
  EXPECT_EQ(list_.firstNode(), nullptr);
  EXPECT_EQ(list_.lastNode(), nullptr);
  EXPECT_EQ(list_.first(), nullptr);
}

TEST_F(CursorListTest, InsertionsPlaceNodesAndMoveTheCursor) {
  std::array<int, 4> v = {10, 20, 30, 40};
  list_.insertBefore(&v[1]);  // empty list: at the front
  list_.append(&v[3]);
  list_.seek(list_.firstNode());
  list_.insertAfter(&v[2]);
  EXPECT_EQ(list_.cursorNode()->data, &v[2]);
  list_.seek(nullptr);
  list_.insertBefore(&v[0]);  // no cursor: at the front
  EXPECT_EQ(list_.cursorNode(), list_.firstNode());
  std::vector<int> all{*list_.first()};
  for (int* e = list_.next(); e; e = list_.next()) all.push_back(*e);
  EXPECT_EQ(all, (std::vector<int>{10, 20, 30, 40}));
  EXPECT_EQ(list_.count(), 4);
  list_.seek(list_.lastNode());
  EXPECT_EQ(*list_.prev(), 30);
}

TEST_F(CursorListTest, NodesKeepTheirAddressesAsTheListGrows) {
  fill(2000);
  ListNode<int>* early = node(5);
  list_.seek(early);
  for (int i = 0; i < 1000; ++i) list_.insertBefore(&values_[0]);
  EXPECT_EQ(*early->data, 5);
  EXPECT_EQ(early->next, node(1006));
}

// Counts the live objects of its type, to show that a pool constructs and destroys each element
// exactly once.
struct Counted {
  static inline int live = 0;
  int value = -1;
  std::string text;  // owned memory, which a lost or doubled destruction would show under ASan
  Counted() { ++live; }
  Counted(int v, std::string t) : value(v), text(std::move(t)) { ++live; }
  Counted(const Counted& other) : value(other.value), text(other.text) { ++live; }
  Counted& operator=(const Counted&) = default;
  Counted& operator=(Counted&&) = default;
  ~Counted() { --live; }
};

TEST(StablePool, MakesEachElementOnceAndDropsEachOnce) {
  {
    StablePool<Counted> pool;
    Counted* first = pool.make(7, std::string(40, 'a'));
    EXPECT_EQ(Counted::live, 1);
    EXPECT_EQ(first->value, 7);
    pool.release(first);  // reset to the default value and kept for reuse
    EXPECT_EQ(first->value, -1);
    EXPECT_TRUE(first->text.empty());
    EXPECT_EQ(pool.make(8, "b"), first);
    EXPECT_EQ(Counted::live, 1);
    for (int i = 0; i < 1000; ++i) pool.make(i, std::string(30, 'c'));
    EXPECT_EQ(Counted::live, 1001);
    pool.reset();
    EXPECT_EQ(Counted::live, 0);
    for (int i = 0; i < 10; ++i) pool.make();
    EXPECT_EQ(Counted::live, 10);
  }
  EXPECT_EQ(Counted::live, 0);
}

// Past the small first chunks the pool maps large ones; elements keep their place and value.
TEST(StablePool, ElementsKeepTheirAddressesIntoTheLargeChunks) {
  StablePool<int64_t> pool;
  std::vector<int64_t*> made;
  for (int64_t i = 0; i < 1'000'000; ++i) made.push_back(pool.make(i));
  for (int64_t i = 0; i < 1'000'000; i += 997) ASSERT_EQ(*made[static_cast<size_t>(i)], i);
  EXPECT_EQ(*made.back(), 999'999);
}

}  // namespace
}  // namespace zup
