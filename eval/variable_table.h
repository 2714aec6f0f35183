// eval/variable_table.h: variable records and the one table of script and model variables.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "eval/value.h"
#include "lang/token.h"

namespace zup {

// One named variable. A record never moves and is never removed while its table lives, so
// pointers to it stay valid (the evaluator keeps some). The table makes every record: its name
// views the table's own copy of the characters, which lives as long as the table.
struct VariableRecord {
  // The evaluation generation whose prefetch filled `value` (see isCached); 0 for never.
  uint64_t cachedGeneration = 0;
  std::string_view name;                     // as first assigned or registered, prefix included
  Value value{ValueType::TypeUnset, 0, 0.0, {}};  // TypeUnset until a value is stored
  TokenKind kind = TokenKind::Identifier;    // Identifier: script variable; ModelVariable: model variable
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
// above it. Lookups go through a hash index, so a degenerate tree costs nothing per lookup; the
// tree only decides the walk order. Such a tree is the one whose in-order sequence is the names
// from highest to lowest and in which every parent was inserted before its children, and that is
// how it is built: forEach first brings the tree up to date from the names in sorted order and
// their insertion order, in time linear in the table plus sorting the names added since. Adding a
// name is one hash probe and no tree work.
class VariableTable {
 public:
  VariableTable() = default;
  VariableTable(const VariableTable&) = delete;
  VariableTable& operator=(const VariableTable&) = delete;

  // The record whose name equals `name` without regard to case, or nullptr.
  VariableRecord* find(std::string_view name);

  // Inserts a record named `name` (a copy of it) of `kind` and no value, for a name the caller
  // has checked to be absent; gives the stored record, which becomes the most recently inserted
  // one. (Given a name that is present, it inserts nothing and gives the record already there.)
  VariableRecord& add(std::string_view name, TokenKind kind);

  // The record named `name` (without regard to case) with one lookup: the one present, or else a
  // new record with that name, `kind` and no value, which becomes the most recent one.
  struct Entry {
    VariableRecord* record;
    bool added;  // the record was made by this call
  };
  Entry findOrAdd(std::string_view name, TokenKind kind);

  // Visits the records in post-order (left subtree, right subtree, node). Stops as soon as the
  // callback gives 0 and then gives 0; otherwise gives what the last callback gave (1 for none).
  // A record that the callback adds joins the tree at the next walk.
  int32_t forEach(const std::function<int32_t(VariableRecord&)>& callback);

  VariableRecord* mostRecent() { return size_ == 0 ? nullptr : &record(size_ - 1); }
  size_t size() const { return size_; }

 private:
  // A slot of the hash index: the record at `position - 1` in insertion order, or empty while
  // `position` is 0. `hash` (the low half of the name's hash) saves most name comparisons.
  struct Slot {
    uint32_t hash = 0;
    uint32_t position = 0;
  };
  static constexpr uint32_t kNone = UINT32_MAX;  // no child in the walk tree
  static constexpr size_t kChunkRecords = 512;   // records per chunk of storage
  static constexpr size_t kNameBlockBytes = size_t{16} << 10;

  VariableRecord& record(size_t position) {
    return chunks_[position / kChunkRecords][position % kChunkRecords];
  }
  static uint64_t hashName(std::string_view name);
  // The slot holding `name`, or the empty slot where it would go.
  Slot& probe(std::string_view name, uint64_t hash);
  Slot& probeForAdding(std::string_view name, uint64_t hash);
  VariableRecord& place(Slot& slot, uint64_t hash, std::string_view name);
  std::string_view keepName(std::string_view name);
  void growIndex();
  void updateTree();

  // The records in insertion order, in chunks that never move; the first size_ are in use.
  std::vector<std::unique_ptr<VariableRecord[]>> chunks_;
  size_t size_ = 0;
  // The names' characters, each followed by a NUL, packed into blocks that never move.
  std::vector<std::unique_ptr<char[]>> nameBlocks_;
  size_t nameBlockUsed_ = kNameBlockBytes;  // in the last block; full before the first
  // Open addressing with linear probing; a power of two in size (below 2^32, so that the low half
  // of a hash places a slot), at most three quarters full.
  std::vector<Slot> index_;
  // The walk tree, by insertion position: it covers the first treeSize_ records; sorted_ holds
  // their positions in name order, left_ and right_ each one's children.
  std::vector<uint32_t> sorted_;
  std::vector<uint32_t> left_;   // names that sort above this one
  std::vector<uint32_t> right_;  // names that sort below this one
  size_t treeSize_ = 0;
  uint32_t root_ = kNone;
};

// The process-wide table (held in the evaluation state, see eval/eval_state.h).
VariableTable& variableTable();
inline VariableRecord* findVariable(std::string_view name) { return variableTable().find(name); }
inline VariableRecord& addVariable(std::string_view name, TokenKind kind) {
  return variableTable().add(name, kind);
}
inline int32_t forEachVariable(const std::function<int32_t(VariableRecord&)>& callback) {
  return variableTable().forEach(callback);
}

}  // namespace zup
