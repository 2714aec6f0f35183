// tests/sim/read_many_test.cpp: grouping reads into read-many requests, and walking the entries of replies loaded in memory.
#include "sim/read_many.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/bus_port.h"

namespace zup {
namespace {

TEST(ReadMany, GroupsByModelIdInFirstOrderAndSplitsLongBatches) {
  std::vector<std::string> texts;
  for (size_t k = 0; k < kMaxReadManyNames + 2; ++k) texts.push_back("V" + std::to_string(k));
  std::vector<ReadManyName> names;
  for (const std::string& text : texts) names.push_back({text, "   "});
  names.insert(names.begin() + 1, ReadManyName{"A", "ABC"});
  names.push_back({"B", "ABC"});

  const std::vector<ReadManyBatch> batches = groupReadMany(names);
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].modelId, "   ");
  EXPECT_EQ(batches[0].names.size(), kMaxReadManyNames);
  EXPECT_EQ(batches[0].places[1], 2u);  // place 1 is ABC's
  EXPECT_EQ(batches[1].modelId, "ABC");
  EXPECT_EQ(batches[1].names, (std::vector<std::string_view>{"A", "B"}));
  EXPECT_EQ(batches[1].places, (std::vector<size_t>{1, names.size() - 1}));
  EXPECT_EQ(batches[2].modelId, "   ");
  EXPECT_EQ(batches[2].names, (std::vector<std::string_view>{texts[kMaxReadManyNames], texts[kMaxReadManyNames + 1]}));
  EXPECT_TRUE(groupReadMany({}).empty());
}

// A reply's entries as `take` sees them: the count, and the first item where there is one. A
// reply that ends early or holds a count that does not fit stops the walk there.
TEST(ReadMany, WalksTheEntriesOfAReplyAndStopsWhereItIsGarbled) {
  using I = BusItem;
  struct Case {
    const char* what;
    std::vector<BusItem> items;
    size_t entries;
    std::vector<std::string> seen;
  };
  const Case kCases[] = {
      {"one of each", {I::integer(1), I::real(2.5), I::integer(0), I::integer(-1), I::integer(1), I::text("t")},
       4, {"1:3", "0", "-1", "1:7"}},
      {"an entry of two items", {I::integer(2), I::integer(5), I::integer(6), I::integer(1), I::integer(9)},
       2, {"2:2", "1:2"}},
      {"fewer entries than names", {I::integer(1), I::integer(4)}, 3, {"1:2"}},
      {"a count beyond the items", {I::integer(0), I::integer(3), I::integer(1)}, 2, {"0"}},
      {"a count below -1", {I::integer(-2)}, 1, {}},
      {"a count that is no integer", {I::real(1.0), I::integer(1)}, 1, {}},
      {"nothing", {}, 2, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    BusMessage message;
    message.frame.items = c.items;
    zelqMsgPort reply;
    loadMessage(reply, message);
    std::vector<std::string> seen;
    const size_t walked = forEachReadManyEntry(reply, c.entries, [&](size_t k, int count) {
      EXPECT_EQ(k, seen.size());
      seen.push_back(count > 0 ? std::to_string(count) + ":" + std::to_string(reply.ctype()) : std::to_string(count));
    });
    EXPECT_EQ(seen, c.seen);
    EXPECT_EQ(walked, c.seen.size());
  }
}

}  // namespace
}  // namespace zup
