// eval/variable_table.h: variable records and the one table of script and model variables.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "eval/value.h"
#include "lang/token.h"

namespace zup {

// One named variable. A record never moves and is never removed while its table lives, so
// pointers to it stay valid (the evaluator keeps some).
struct VariableRecord {
  // The evaluation generation whose prefetch filled `value` (see isCached); 0 for never.
  uint64_t cachedGeneration = 0;
  std::string name;                          // as first assigned or registered, prefix included
  TokenKind kind = TokenKind::Identifier;    // Identifier: script variable; ModelVariable: model variable
  Value value{ValueType::TypeUnset, 0, 0.0, {}};  // TypeUnset until a value is stored
};

// Orders two names byte by byte as unsigned values after lowering ASCII capitals:
// below 0, 0 or above 0 as `a` sorts below, equal to or above `b`.
int compareNames(std::string_view a, std::string_view b);

inline unsigned char lowerAscii(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

inline bool equalNames(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

// Copies `value` into `record`: type, both numbers and (for a string) the text. Storing a record's
// own value into it leaves it as it is. The cache mark is not touched.
void storeValue(VariableRecord& record, const Value& value);

// The variables of one run under one case-insensitive name space.
//
// The records form an unbalanced search tree whose shape, and so the order of forEach, follows
// from the order of insertion: a node's name that sorts below the key sends the search LEFT, one
// that sorts above sends it RIGHT; a new node goes right of every node whose name sorts at or
// above it. Lookups go through a hash index beside the tree, so a degenerate tree costs nothing
// per lookup; the tree only decides the walk order. A sorted index finds a new node's place in
// logarithmic time: the parent is the deeper of its neighbours in name order.
class VariableTable {
 public:
  VariableTable() = default;
  VariableTable(const VariableTable&) = delete;
  VariableTable& operator=(const VariableTable&) = delete;

  // The record whose name equals `name` without regard to case, or nullptr.
  VariableRecord* find(std::string_view name);

  // Inserts a record whose name the caller has checked to be absent; gives the stored record,
  // which becomes the most recently inserted one. (Given a name that is present, it inserts
  // nothing and gives the record already there.)
  VariableRecord& add(VariableRecord record);

  // Visits the records in post-order (left subtree, right subtree, node). Stops as soon as the
  // callback gives 0 and then gives 0; otherwise gives what the last callback gave (1 for none).
  int32_t forEach(const std::function<int32_t(VariableRecord&)>& callback);

  VariableRecord* mostRecent() { return last_ ? &last_->record : nullptr; }
  size_t size() const { return nodes_.size(); }

 private:
  // A tree node; `next` of the shared node shape is not used by the table.
  struct Node {
    Node* left = nullptr;
    Node* right = nullptr;
    int32_t depth = 0;  // the root is 0
    VariableRecord record;
  };
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const;
  };
  struct NameLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return compareNames(a, b) < 0; }
  };
  struct NameEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return equalNames(a, b); }
  };

  std::deque<Node> nodes_;  // owns the nodes; a deque never moves its elements
  Node* root_ = nullptr;
  Node* last_ = nullptr;
  // Keys view the names inside the nodes.
  std::unordered_map<std::string_view, Node*, NameHash, NameEqual> index_;
  std::map<std::string_view, Node*, NameLess> order_;
};

// The process-wide table (held in the evaluation state, see eval/eval_state.h).
VariableTable& variableTable();
inline VariableRecord* findVariable(std::string_view name) { return variableTable().find(name); }
inline VariableRecord& addVariable(VariableRecord record) {
  return variableTable().add(std::move(record));
}
inline int32_t forEachVariable(const std::function<int32_t(VariableRecord&)>& callback) {
  return variableTable().forEach(callback);
}

}  // namespace zup
