// eval/variable_table.cpp: the variable table's hash index, its tree built on demand and its post-order walk.
#include "eval/variable_table.h"

#include <algorithm>
#include <cstddef>
#include <utility>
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

uint64_t VariableTable::hashName(std::string_view name) {
  // FNV-1a over the lowered bytes.
  uint64_t hash = 1469598103934665603ull;
  for (char c : name) {
    hash ^= lowerAscii(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

VariableTable::Slot& VariableTable::probe(std::string_view name, uint64_t hash) {
  const size_t mask = index_.size() - 1;
  const auto tag = static_cast<uint32_t>(hash);
  for (size_t i = tag & mask;; i = (i + 1) & mask) {
    Slot& slot = index_[i];
    if (slot.position == 0) return slot;
    if (slot.hash == tag && equalNames(inserted_[slot.position - 1]->record.name, name)) return slot;
  }
}

VariableRecord* VariableTable::find(std::string_view name) {
  if (index_.empty()) return nullptr;
  const Slot& slot = probe(name, hashName(name));
  return slot.position == 0 ? nullptr : &inserted_[slot.position - 1]->record;
}

VariableRecord& VariableTable::add(VariableRecord record) {
  const uint64_t hash = hashName(record.name);
  Slot& slot = probeForAdding(record.name, hash);
  if (slot.position != 0) return inserted_[slot.position - 1]->record;
  Node& node = place(slot, hash);
  node.record = std::move(record);
  return node.record;
}

VariableTable::Entry VariableTable::findOrAdd(std::string_view name, TokenKind kind) {
  const uint64_t hash = hashName(name);
  Slot& slot = probeForAdding(name, hash);
  if (slot.position != 0) return {&inserted_[slot.position - 1]->record, false};
  Node& node = place(slot, hash);
  node.record.name.assign(name);
  node.record.kind = kind;
  return {&node.record, true};
}

// The index first makes room for one more name, so that the slot found can take it.
VariableTable::Slot& VariableTable::probeForAdding(std::string_view name, uint64_t hash) {
  if ((inserted_.size() + 1) * 2 > index_.size()) growIndex();
  return probe(name, hash);
}

// A new node in the empty [slot]; the tree takes it at the next walk.
VariableTable::Node& VariableTable::place(Slot& slot, uint64_t hash) {
  Node* node = nodes_.make();
  node->order = inserted_.size();
  inserted_.push_back(node);
  slot = {static_cast<uint32_t>(hash), static_cast<uint32_t>(inserted_.size())};
  return *node;
}

// Doubles the index. A slot's place depends only on the low bits of the hash, which it keeps.
void VariableTable::growIndex() {
  constexpr size_t kFirstIndexSize = 64;
  const size_t size = std::max(kFirstIndexSize, index_.size() * 2);
  std::vector<Slot> old = std::exchange(index_, std::vector<Slot>(size));
  const size_t mask = index_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.position == 0) continue;
    size_t i = slot.hash & mask;
    while (index_[i].position != 0) i = (i + 1) & mask;
    index_[i] = slot;
  }
}

// Brings the tree up to date. With the names in ascending order, the tree is built in one sweep
// that keeps the rightmost path of the tree so far on a stack (a Cartesian tree on insertion
// order): a node takes as its lower-names child the last node that leaves the stack because it
// was inserted later, and becomes the higher-names child of the node left on top.
void VariableTable::updateTree() {
  if (treeSize_ == inserted_.size()) return;
  const auto ascending = [](const Node* a, const Node* b) {
    return compareNames(a->record.name, b->record.name) < 0;
  };
  const size_t oldSize = sorted_.size();
  sorted_.insert(sorted_.end(), inserted_.begin() + static_cast<std::ptrdiff_t>(treeSize_), inserted_.end());
  std::sort(sorted_.begin() + static_cast<std::ptrdiff_t>(oldSize), sorted_.end(), ascending);
  std::inplace_merge(sorted_.begin(), sorted_.begin() + static_cast<std::ptrdiff_t>(oldSize), sorted_.end(),
                     ascending);
  treeSize_ = inserted_.size();

  std::vector<Node*> stack;
  for (Node* node : sorted_) {
    Node* lower = nullptr;
    while (!stack.empty() && stack.back()->order > node->order) {
      lower = stack.back();
      stack.pop_back();
    }
    node->left = nullptr;
    node->right = lower;
    if (!stack.empty()) stack.back()->left = node;
    stack.push_back(node);
  }
  root_ = stack.empty() ? nullptr : stack.front();
}

int32_t VariableTable::forEach(const std::function<int32_t(VariableRecord&)>& callback) {
  updateTree();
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
