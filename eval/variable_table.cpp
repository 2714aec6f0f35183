// eval/variable_table.cpp: the variable table's hash index, its tree built on demand and its post-order walk.
#include "eval/variable_table.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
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
    if (slot.hash == tag && equalNames(record(slot.position - 1).name, name)) return slot;
  }
}

VariableRecord* VariableTable::find(std::string_view name) {
  if (index_.empty()) return nullptr;
  const Slot& slot = probe(name, hashName(name));
  return slot.position == 0 ? nullptr : &record(slot.position - 1);
}

VariableRecord& VariableTable::add(std::string_view name, TokenKind kind) { return *findOrAdd(name, kind).record; }

VariableTable::Entry VariableTable::findOrAdd(std::string_view name, TokenKind kind) {
  const uint64_t hash = hashName(name);
  Slot& slot = probeForAdding(name, hash);
  if (slot.position != 0) return {&record(slot.position - 1), false};
  VariableRecord& added = place(slot, hash, name);
  added.kind = kind;
  return {&added, true};
}

// The index first makes room for one more name, so that the slot found can take it.
VariableTable::Slot& VariableTable::probeForAdding(std::string_view name, uint64_t hash) {
  if ((size_ + 1) * 4 > index_.size() * 3) growIndex();
  return probe(name, hash);
}

// A new record named [name] in the empty [slot]; the tree takes it at the next walk.
VariableRecord& VariableTable::place(Slot& slot, uint64_t hash, std::string_view name) {
  if (size_ == chunks_.size() * kChunkRecords) chunks_.push_back(std::make_unique<VariableRecord[]>(kChunkRecords));
  VariableRecord& added = record(size_++);
  added.name = keepName(name);
  slot = {static_cast<uint32_t>(hash), static_cast<uint32_t>(size_)};
  return added;
}

// A lasting copy of [name], NUL-terminated. A name too long to share a block gets one of its own,
// kept before the block being filled.
std::string_view VariableTable::keepName(std::string_view name) {
  const size_t bytes = name.size() + 1;
  char* copy = nullptr;
  if (bytes > kNameBlockBytes / 4) {
    auto block = std::make_unique_for_overwrite<char[]>(bytes);
    copy = block.get();
    nameBlocks_.insert(nameBlocks_.end() - (nameBlocks_.empty() ? 0 : 1), std::move(block));
  } else {
    if (nameBlockUsed_ + bytes > kNameBlockBytes) {
      nameBlocks_.push_back(std::make_unique_for_overwrite<char[]>(kNameBlockBytes));
      nameBlockUsed_ = 0;
    }
    copy = nameBlocks_.back().get() + nameBlockUsed_;
    nameBlockUsed_ += bytes;
  }
  std::memcpy(copy, name.data(), name.size());
  copy[name.size()] = '\0';
  return {copy, name.size()};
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
// order): a record takes as its lower-names child the last one that leaves the stack because it
// was inserted later, and becomes the higher-names child of the one left on top.
void VariableTable::updateTree() {
  if (treeSize_ == size_) return;
  const auto ascending = [this](uint32_t a, uint32_t b) { return compareNames(record(a).name, record(b).name) < 0; };
  const size_t oldSize = sorted_.size();
  for (size_t position = treeSize_; position < size_; ++position) sorted_.push_back(static_cast<uint32_t>(position));
  std::sort(sorted_.begin() + static_cast<std::ptrdiff_t>(oldSize), sorted_.end(), ascending);
  std::inplace_merge(sorted_.begin(), sorted_.begin() + static_cast<std::ptrdiff_t>(oldSize), sorted_.end(),
                     ascending);
  treeSize_ = size_;
  left_.assign(size_, kNone);
  right_.assign(size_, kNone);

  std::vector<uint32_t> stack;
  for (uint32_t position : sorted_) {
    uint32_t lower = kNone;
    while (!stack.empty() && stack.back() > position) {
      lower = stack.back();
      stack.pop_back();
    }
    right_[position] = lower;
    if (!stack.empty()) left_[stack.back()] = position;
    stack.push_back(position);
  }
  root_ = stack.empty() ? kNone : stack.front();
}

int32_t VariableTable::forEach(const std::function<int32_t(VariableRecord&)>& callback) {
  updateTree();
  // Iterative post-order: a tree built from sorted names is a chain as deep as the table.
  struct Frame {
    uint32_t position;
    bool childrenDone;
  };
  std::vector<Frame> stack;
  int32_t result = 1;
  if (root_ != kNone) stack.push_back({root_, false});
  while (!stack.empty()) {
    Frame& top = stack.back();
    const uint32_t position = top.position;
    if (top.childrenDone) {
      stack.pop_back();
      result = callback(record(position));
      if (result == 0) return 0;
      continue;
    }
    top.childrenDone = true;
    // Pushed right first so that the left subtree is visited first.
    if (right_[position] != kNone) stack.push_back({right_[position], false});
    if (left_[position] != kNone) stack.push_back({left_[position], false});
  }
  return result;
}

}  // namespace zup
