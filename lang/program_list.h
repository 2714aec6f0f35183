// lang/program_list.h: the stable pool, the cursor list and its nodes, and the program list that owns a compiled program.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "lang/chunk_memory.h"

namespace zup {

// Storage with stable addresses: elements live in chunks that never move, so pointers to them
// stay valid while the pool grows. Each element is constructed in place when it is handed out,
// once. Chunks grow sixteenfold up to kMaxChunkBytes, so a small pool stays small while a large
// one soon gets chunks large enough for huge pages (see ChunkMemory); n elements cost O(log n)
// allocations, and dropping a pool of elements without a destructor costs O(chunks). Released
// elements are reset and reused. reset() drops every element but keeps the chunks (scratch use).
template <class T>
class StablePool {
 public:
  StablePool() = default;
  StablePool(const StablePool&) = delete;
  StablePool& operator=(const StablePool&) = delete;
  StablePool(StablePool&& other) noexcept { *this = std::move(other); }
  StablePool& operator=(StablePool&& other) noexcept {
    if (this == &other) return *this;
    destroyAll();
    chunks_ = std::exchange(other.chunks_, {});
    current_ = std::exchange(other.current_, 0);
    free_ = std::exchange(other.free_, {});
    return *this;
  }
  ~StablePool() { destroyAll(); }

  // Gives an element made from [args] (the fields of an aggregate T, in order); no arguments give
  // a default-valued one.
  template <class... Args>
  T* make(Args&&... args) {
    if (!free_.empty()) {
      T* item = free_.back();
      free_.pop_back();
      *item = T{std::forward<Args>(args)...};
      return item;
    }
    if (current_ == chunks_.size() || chunks_[current_].full()) nextChunk();
    Chunk& chunk = chunks_[current_];
    // Braces, as above: clang 14 (the fuzz build) has no parenthesised aggregate initialisation.
    return ::new (chunk.slot(chunk.used++)) T{std::forward<Args>(args)...};
  }

  // Takes an element back; its old value is dropped at once (owned memory is freed).
  void release(T* item) {
    *item = T{};
    free_.push_back(item);
  }

  // Drops every element handed out; the chunks keep their memory for the next round.
  void reset() {
    destroyAll();
    for (Chunk& chunk : chunks_) chunk.used = 0;
    current_ = 0;
    free_.clear();
  }

 private:
  static constexpr size_t kFirstChunkBytes = size_t{16} << 10;    // then 256 KiB, then the maximum
  static constexpr size_t kMaxChunkBytes = 2 * ChunkMemory::kHugeBytes;
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

  // Raw storage for `capacity` elements, of which the first `used` are constructed.
  struct Chunk {
    ChunkMemory memory;
    size_t capacity = 0;
    size_t used = 0;

    bool full() const { return used == capacity; }
    void* slot(size_t i) { return memory.data() + i * sizeof(T); }
    T* element(size_t i) { return std::launder(static_cast<T*>(slot(i))); }
  };

  // Moves on to the next chunk, making one sixteen times the size of the last (up to the limit).
  void nextChunk() {
    if (!chunks_.empty()) ++current_;
    if (current_ < chunks_.size()) return;  // kept by reset()
    const size_t growth = 4 * std::min<size_t>(chunks_.size(), 2);
    const size_t bytes = std::max(std::min(kFirstChunkBytes << growth, kMaxChunkBytes), sizeof(T));
    const size_t capacity = bytes / sizeof(T);
    chunks_.push_back({ChunkMemory(bytes), capacity, 0});
  }

  void destroyAll() {
    if constexpr (!std::is_trivially_destructible_v<T>) {
      for (Chunk& chunk : chunks_) {
        for (size_t i = 0; i < chunk.used; ++i) std::destroy_at(chunk.element(i));
      }
    }
  }

  std::vector<Chunk> chunks_;  // filled in order; every chunk before current_ is full
  size_t current_ = 0;         // the chunk that takes the next element
  std::vector<T*> free_;       // released elements, reused first
};

// One node of a CursorList. `data` refers to the element; the node does not own it.
template <class T>
struct ListNode {
  ListNode* prev = nullptr;
  ListNode* next = nullptr;
  T* data = nullptr;
};

// A doubly linked list with its own cursor and an optional window [windowStart, windowEnd].
// A window bound that is none stands for the first (or last) node. Nodes never move once
// inserted, so pointers to them stay valid while other nodes are inserted or removed. The
// list owns its nodes, never the elements they refer to.
template <class T>
class CursorList {
 public:
  using Node = ListNode<T>;

  CursorList() = default;
  CursorList(const CursorList&) = delete;
  CursorList& operator=(const CursorList&) = delete;
  CursorList(CursorList&& other) noexcept { *this = std::move(other); }
  CursorList& operator=(CursorList&& other) noexcept {
    nodes_ = std::move(other.nodes_);
    first_ = std::exchange(other.first_, nullptr);
    last_ = std::exchange(other.last_, nullptr);
    cursor_ = std::exchange(other.cursor_, nullptr);
    windowStart_ = std::exchange(other.windowStart_, nullptr);
    windowEnd_ = std::exchange(other.windowEnd_, nullptr);
    count_ = std::exchange(other.count_, 0);
    return *this;
  }

  // cursor := first node; gives its element or none.
  T* first() { return seek(first_); }

  // cursor := windowStart if set, else the first node; gives its element.
  T* firstInWindow() { return seek(windowStart_ ? windowStart_ : first_); }

  // Steps the cursor forward. It stops (becomes none) after the window end, or after the last
  // node when no window end is set, and stays stopped; from none it restarts at the first node
  // only while a window end is set.
  T* next() {
    if (cursor_ && cursor_ == windowEnd_) {
      cursor_ = nullptr;
    } else if (cursor_) {
      cursor_ = cursor_->next;
    } else if (windowEnd_) {
      cursor_ = first_;
    }
    return element(cursor_);
  }

  // Steps the cursor back; it becomes none on leaving the window start or the first node.
  T* prev() {
    if (cursor_ && cursor_ == windowStart_) {
      cursor_ = nullptr;
    } else if (cursor_) {
      cursor_ = cursor_->prev;
    }
    return element(cursor_);
  }

  // cursor := node; gives its element.
  T* seek(Node* node) {
    cursor_ = node;
    return element(node);
  }

  // Replaces the element of the cursor node.
  void setData(T* data) {
    if (cursor_) cursor_->data = data;
  }

  // Unlinks and frees the cursor node (not its element); the cursor moves to its next node.
  void removeAtCursor() {
    Node* node = cursor_;
    if (!node) return;
    if (windowStart_ == node) windowStart_ = nullptr;
    if (windowEnd_ == node) windowEnd_ = nullptr;
    (node->prev ? node->prev->next : first_) = node->next;
    (node->next ? node->next->prev : last_) = node->prev;
    cursor_ = node->next;
    nodes_.release(node);
    --count_;
  }

  // A new node before the cursor, or at the front when the list is empty or has no cursor.
  void insertBefore(T* data) {
    Node* at = cursor_ ? cursor_ : first_;
    if (!at) {
      append(data);
      return;
    }
    Node* node = makeNode(data);
    node->next = at;
    node->prev = at->prev;
    (at->prev ? at->prev->next : first_) = node;
    at->prev = node;
    cursor_ = node;
  }

  // A new node after the cursor (at the end when there is no cursor).
  void insertAfter(T* data) {
    if (!cursor_ || cursor_ == last_) {
      append(data);
      return;
    }
    Node* node = makeNode(data);
    node->prev = cursor_;
    node->next = cursor_->next;
    cursor_->next->prev = node;
    cursor_->next = node;
    cursor_ = node;
  }

  // A new node after the last one.
  void append(T* data) {
    Node* node = makeNode(data);
    node->prev = last_;
    (last_ ? last_->next : first_) = node;
    last_ = node;
    cursor_ = node;
  }

  // Sets the window; none for a bound means the first (or last) node.
  void setWindow(Node* start, Node* end) {
    windowStart_ = start;
    windowEnd_ = end;
  }

  // Drops every node at once and keeps their memory for reuse (work lists).
  void clear() {
    nodes_.reset();
    first_ = last_ = cursor_ = windowStart_ = windowEnd_ = nullptr;
    count_ = 0;
  }

  Node* firstNode() const { return first_; }
  Node* lastNode() const { return last_; }
  Node* cursorNode() const { return cursor_; }
  Node* windowStart() const { return windowStart_; }
  Node* windowEnd() const { return windowEnd_; }
  int32_t count() const { return count_; }

 private:
  static T* element(Node* node) { return node ? node->data : nullptr; }

  Node* makeNode(T* data) {
    ++count_;
    return nodes_.make(nullptr, nullptr, data);
  }

  StablePool<Node> nodes_;
  Node* first_ = nullptr;
  Node* last_ = nullptr;
  Node* cursor_ = nullptr;
  Node* windowStart_ = nullptr;  // none: the window starts at the first node
  Node* windowEnd_ = nullptr;    // none: the window runs to the last node
  int32_t count_ = 0;
};

struct StatementRecord;  // lang/statement.h
class ExpressionPool;    // lang/expression.h
class TextStore;         // lang/text_store.h
class SourceText;        // lang/source_text.h

using ProgramNode = ListNode<StatementRecord>;

// A compiled program: the list of statement records, which also owns the records, the
// expression nodes of their argument trees and the texts their tokens view. Links between records are ProgramNode pointers
// into this list; they stay valid for the life of the list.
class ProgramList : public CursorList<StatementRecord> {
 public:
  ProgramList();
  ~ProgramList();
  ProgramList(ProgramList&&) noexcept;
  ProgramList& operator=(ProgramList&&) noexcept;

  // A new empty record owned by this program (not yet in the list).
  StatementRecord* newRecord();

  // The pool that holds the expression nodes of this program's trees.
  ExpressionPool& expressions();

  // The texts that this program's tokens view: the script, the one copy of it that the process
  // holds (source() views it), and the texts that are not a slice of it.
  void adoptSource(SourceText&& source);
  std::string_view source() const;
  TextStore& texts();

 private:
  struct Store;
  std::unique_ptr<Store> store_;
};

}  // namespace zup
