// tests/eval/variable_table_test.cpp: the table's insertion order, walk order, lookups and stores.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "eval/eval_state.h"
#include "eval/variable_table.h"

namespace zup {
namespace {

std::vector<std::string> walkOrder(VariableTable& table) {
  std::vector<std::string> names;
  table.forEach([&](VariableRecord& record) {
    names.emplace_back(record.name);
    return 1;
  });
  return names;
}

TEST(VariableTable, WalkOrderFollowsInsertionOrder) {
  struct Case {
    std::vector<std::string> inserted;
    std::vector<std::string> walked;
  };
  const Case cases[] = {
      {{"b", "a", "c"}, {"c", "a", "b"}},
      // M's right gets c (then A below it), its left x (then p below it); names compare in
      // lower case, so "M" sorts above "c".
      {{"M", "c", "x", "A", "p"}, {"p", "x", "A", "c", "M"}},
      {{"T1", "T2", "T10"}, {"T10", "T2", "T1"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    VariableTable table;
    for (const std::string& name : c.inserted) table.add(name, TokenKind::Identifier);
    EXPECT_EQ(walkOrder(table), c.walked);
  }
}

// The insertion rule done literally: descend from the root, going right at every node whose
// name sorts at or above the new one; the walk is post-order (left, right, node).
class ReferenceTree {
 public:
  void insert(const std::string& name) {
    nodes_.push_back({name, -1, -1});
    int added = static_cast<int>(nodes_.size()) - 1;
    if (added == 0) return;
    int at = 0;
    for (;;) {
      int& slot = compareNames(nodes_[at].name, name) >= 0 ? nodes_[at].right : nodes_[at].left;
      if (slot < 0) {
        slot = added;
        return;
      }
      at = slot;
    }
  }
  std::vector<std::string> walk() const {
    std::vector<std::string> names;
    if (!nodes_.empty()) walkFrom(0, names);
    return names;
  }

 private:
  struct Node {
    std::string name;
    int left;
    int right;
  };
  void walkFrom(int at, std::vector<std::string>& names) const {
    if (nodes_[at].left >= 0) walkFrom(nodes_[at].left, names);
    if (nodes_[at].right >= 0) walkFrom(nodes_[at].right, names);
    names.push_back(nodes_[at].name);
  }
  std::vector<Node> nodes_;
};

TEST(VariableTable, ShapeMatchesTheLiteralInsertionRule) {
  std::mt19937 random(20240601);
  const std::string letters = "aAbBcZ|1_";
  for (int round = 0; round < 300; ++round) {
    VariableTable table;
    ReferenceTree reference;
    int count = 1 + static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i) {
      std::string name(1 + random() % 4, ' ');
      for (char& c : name) c = letters[random() % letters.size()];
      if (table.find(name)) continue;  // callers search before they add
      table.add(name, TokenKind::Identifier);
      reference.insert(name);
    }
    ASSERT_EQ(walkOrder(table), reference.walk()) << "round " << round;
  }
}

// The walk order is built lazily; walking between additions must still give the literal tree's order.
TEST(VariableTable, WalksBetweenAddsMatchTheLiteralRule) {
  std::mt19937 random(7);
  const std::string letters = "aAbBcZ|1_";
  for (int round = 0; round < 300; ++round) {
    VariableTable table;
    ReferenceTree reference;
    for (int i = 0, n = 1 + static_cast<int>(random() % 60); i < n; ++i) {
      std::string name(1 + random() % 4, ' ');
      for (char& c : name) c = letters[random() % letters.size()];
      VariableTable::Entry e = table.findOrAdd(name, TokenKind::ModelVariable);
      if (!e.added) continue;
      EXPECT_EQ(table.mostRecent(), e.record);
      reference.insert(name);
      if (random() % 5 == 0) {
        ASSERT_EQ(walkOrder(table), reference.walk()) << round;
      }
    }
    ASSERT_EQ(walkOrder(table), reference.walk()) << round;
  }
}

TEST(VariableTable, FindsNamesWithoutRegardToCase) {
  VariableTable table;
  table.add("Level", TokenKind::Identifier);
  table.add("ABC|flow", TokenKind::Identifier);
  ASSERT_NE(table.find("LEVEL"), nullptr);
  EXPECT_EQ(table.find("level")->name, "Level");
  EXPECT_EQ(table.find("abc|FLOW")->name, "ABC|flow");
  EXPECT_EQ(table.find("Leve"), nullptr);
  EXPECT_EQ(table.find("Level2"), nullptr);
  EXPECT_EQ(table.mostRecent()->name, "ABC|flow");
}

TEST(VariableTable, WalkStopsWhenACallbackGivesZero) {
  VariableTable table;
  for (const char* name : {"b", "a", "c"}) table.add(name, TokenKind::Identifier);
  std::vector<std::string> seen;
  int32_t result = table.forEach([&](VariableRecord& record) {
    seen.emplace_back(record.name);
    return record.name == "a" ? 0 : 1;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"c", "a"}));
}

TEST(VariableTable, SortedRegistrationMakesADeepChainThatStillWorks) {
  // Names in ascending order chain to the left, so the walk gives them in descending order.
  constexpr int kCount = 10000;
  VariableTable table;
  std::vector<std::string> names;
  for (int i = 0; i < kCount; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "V%05d", i);
    names.push_back(name);
    table.add(name, TokenKind::Identifier);
  }
  std::vector<std::string> expected(names.rbegin(), names.rend());
  EXPECT_EQ(walkOrder(table), expected);
  for (const std::string& name : names) ASSERT_NE(table.find(name), nullptr) << name;
}

// The table keeps its own copy of every name, whatever the caller's text was and however long:
// short names share blocks, a long one gets its own, and each ends with a NUL.
TEST(VariableTable, KeepsItsOwnCopyOfEveryName) {
  VariableTable table;
  std::vector<std::string> names;
  for (int i = 0; i < 3000; ++i) names.push_back("unit" + std::to_string(i) + std::string(i % 7, 'x'));
  names.insert(names.begin() + 1500, std::string(20000, 'L'));
  for (const std::string& name : names) {
    std::string caller = name;  // gone before the lookups
    table.add(caller, TokenKind::ModelVariable);
    caller.assign(caller.size(), '?');
  }
  for (const std::string& name : names) {
    const VariableRecord* record = table.find(name);
    ASSERT_NE(record, nullptr) << name;
    EXPECT_EQ(record->name, name);
    EXPECT_EQ(record->name.data()[name.size()], '\0');
    EXPECT_EQ(record->kind, TokenKind::ModelVariable);
  }
}

TEST(VariableTable, StoreValueReplacesTypeAndText) {
  VariableRecord record;
  storeValue(record, newString("abc"));
  EXPECT_EQ(record.value.text, "abc");
  storeValue(record, record.value);  // a record's own value into itself
  EXPECT_EQ(record.value.text, "abc");
  EXPECT_EQ(record.value.type, ValueType::TypeString);
  storeValue(record, newInteger(4));
  EXPECT_EQ(record.value.type, ValueType::TypeInteger);
  EXPECT_EQ(record.value.realValue, 4.0);
  EXPECT_TRUE(record.value.text.empty());
}

}  // namespace
}  // namespace zup
