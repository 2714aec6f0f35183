// tests/tools/fair_queue_test.cpp: the per-sender queue: turns, each sender's order, bounds and what they drop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/common/fair_queue.h"

namespace zup {
namespace {

// Everything left, as "sender:item" in the order pop() gives it.
std::vector<std::string> drain(FairQueue<int>& queue) {
  std::vector<std::string> order;
  while (std::optional<int> item = queue.pop()) {
    order.push_back(std::to_string(*item / 100) + ":" + std::to_string(*item));
  }
  return order;
}

TEST(FairQueue, TakesOneItemOfEachSenderInTurnAndKeepsEachSendersOrder) {
  FairQueue<int> queue;
  for (int i = 1; i <= 5; ++i) queue.push(1, 100 + i);  // a flood from 1, queued first
  queue.push(2, 201);
  queue.push(2, 202);
  queue.push(3, 301);
  EXPECT_EQ(queue.size(), 8u);
  EXPECT_EQ(queue.senders(), 3u);
  EXPECT_EQ(drain(queue), (std::vector<std::string>{"1:101", "2:201", "3:301", "1:102", "2:202", "1:103", "1:104",
                                                    "1:105"}));
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(queue.senders(), 0u);
}

TEST(FairQueue, ASenderThatComesBackWaitsBehindTheOthersAndAPassedSenderKeepsItsItems) {
  FairQueue<int> queue;
  queue.push(1, 101);
  queue.push(2, 201);
  EXPECT_EQ(queue.pop(), 101);  // 1 is empty now and loses its place
  EXPECT_FALSE(queue.waiting(1));
  EXPECT_TRUE(queue.waiting(2));
  queue.push(3, 301);
  queue.push(1, 102);
  EXPECT_EQ(queue.nextSender(), 2);
  queue.pass();  // 2 to the back, its item kept
  EXPECT_EQ(drain(queue), (std::vector<std::string>{"3:301", "1:102", "2:201"}));
  EXPECT_EQ(queue.nextSender(), 0);
}

// The bounds are per sender: a sender at its bound loses its newest items, nobody else's.
TEST(FairQueue, BoundsEachSenderByCountAndCostAndCountsWhatItDrops) {
  struct Case {
    const char* what;
    FairBounds bounds;
    std::vector<size_t> costs;  // of sender 1's items, in order
    std::vector<bool> kept;
  } cases[] = {
      {"count", {.items = 2, .cost = 1000}, {1, 1, 1, 1}, {true, true, false, false}},
      {"cost", {.items = 10, .cost = 10}, {4, 4, 4, 2}, {true, true, false, true}},
      {"one item over the cost waits alone", {.items = 10, .cost = 10}, {50, 1}, {true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FairQueue<int> queue(c.bounds);
    uint64_t dropped = 0;
    for (size_t i = 0; i < c.costs.size(); ++i) {
      EXPECT_EQ(queue.push(1, 101 + static_cast<int>(i), c.costs[i]), c.kept[i]) << i;
      dropped += !c.kept[i];
    }
    EXPECT_EQ(queue.dropped(), dropped);
    EXPECT_EQ(queue.full(1), c.bounds.items == 2);
    EXPECT_TRUE(queue.push(2, 201, 1)) << "another sender is not held back by a full one";
    EXPECT_FALSE(queue.full(2));
  }
  FairQueue<int> queue({.items = 1, .cost = 100});
  queue.push(1, 101);
  EXPECT_FALSE(queue.push(1, 102));
  queue.pop();
  EXPECT_TRUE(queue.push(1, 103)) << "room again once its items are taken";
}

}  // namespace
}  // namespace zup
