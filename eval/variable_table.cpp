// eval/variable_table.cpp: the variable table's tree, its hash index and its post-order walk.
#include "eval/variable_table.h"

#include <iterator>
#include <vector>

namespace zup {

int compareNames(std::string_view a, std::string_view b) {
  size_t common = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < common; ++i) {
    unsigned char ca = lowerAscii(a[i]);
    unsigned char cb = lowerAscii(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

void storeValue(VariableRecord& record, const Value& value) {
  if (&record.value == &value) return;
  record.value.type = value.type;
  record.value.intValue = value.intValue;
  record.value.realValue = value.realValue;
  if (value.type == ValueType::TypeString) {
    record.value.text = value.text;
  } else {
    record.value.text.clear();
  }
}

size_t VariableTable::NameHash::operator()(std::string_view name) const {
  // FNV-1a over the lowered bytes.
  uint64_t hash = 1469598103934665603ull;
  for (char c : name) {
    hash ^= lowerAscii(c);
    hash *= 1099511628211ull;
  }
  return static_cast<size_t>(hash);
}

VariableRecord* VariableTable::find(std::string_view name) {
  auto found = index_.find(name);
  return found == index_.end() ? nullptr : &found->second->record;
}

VariableRecord& VariableTable::add(VariableRecord record) {
  if (VariableRecord* present = find(record.name)) return *present;
  Node& node = nodes_.emplace_back();
  node.record = std::move(record);
  std::string_view name = node.record.name;
  // Descending from the root, the search for the new name passes both of its neighbours in name
  // order and ends at the deeper one, whose slot on the new name's side is free.
  auto above = order_.lower_bound(name);
  Node* successor = above == order_.end() ? nullptr : above->second;
  Node* predecessor = above == order_.begin() ? nullptr : std::prev(above)->second;
  Node* parent = predecessor;
  if (!parent || (successor && successor->depth > parent->depth)) parent = successor;
  if (!parent) {
    root_ = &node;
  } else {
    // A node whose name sorts at or above the new one takes it on its right.
    (compareNames(parent->record.name, name) >= 0 ? parent->right : parent->left) = &node;
    node.depth = parent->depth + 1;
  }
  last_ = &node;
  order_.emplace_hint(above, name, &node);
  index_.emplace(name, &node);
  return node.record;
}

int32_t VariableTable::forEach(const std::function<int32_t(VariableRecord&)>& callback) {
  // Iterative post-order: a tree built from sorted names is a chain as deep as the table.
  struct Frame {
    Node* node;
    bool childrenDone;
  };
  std::vector<Frame> stack;
  int32_t result = 1;
  if (root_) stack.push_back({root_, false});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.childrenDone) {
      Node* node = top.node;
      stack.pop_back();
      result = callback(node->record);
      if (result == 0) return 0;
      continue;
    }
    top.childrenDone = true;
    Node* node = top.node;
    // Pushed right first so that the left subtree is visited first.
    if (node->right) stack.push_back({node->right, false});
    if (node->left) stack.push_back({node->left, false});
  }
  return result;
}

}  // namespace zup
