// lang/program_list.h: the cursor list, its nodes, the grow array and the program list that owns a compiled program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace zup {

// Storage with stable addresses: elements live in chunks whose capacity is fixed when they are
// made, so they never move and pointers to them stay valid while the pool grows. Released
// elements are reset and reused. reset() drops every element but keeps the memory (scratch use).
template <class T, size_t kChunk = 256>
class StablePool {
 public:
  StablePool() = default;
  StablePool(const StablePool&) = delete;
  StablePool& operator=(const StablePool&) = delete;
  StablePool(StablePool&&) noexcept = default;
  StablePool& operator=(StablePool&&) noexcept = default;

  // Gives a default-valued element.
  T* make() {
    if (!free_.empty()) {
      T* item = free_.back();
      free_.pop_back();
      return item;
    }
    if (current_ == chunks_.size()) {
      chunks_.emplace_back();
      chunks_.back().reserve(kChunk);
    }
    std::vector<T>& chunk = chunks_[current_];
    chunk.emplace_back();  // within the reserved capacity: nothing moves
    if (chunk.size() == kChunk) ++current_;
    return &chunk.back();
  }

  // Takes an element back; its old value is dropped at once (owned strings are freed).
  void release(T* item) {
    *item = T{};
    free_.push_back(item);
  }

  // Drops every element handed out; the chunks keep their memory for the next round.
  void reset() {
    for (size_t i = 0; i < chunks_.size() && i <= current_; ++i) chunks_[i].clear();
    current_ = 0;
    free_.clear();
  }

 private:
  std::vector<std::vector<T>> chunks_;  // each with capacity kChunk, filled in order
  size_t current_ = 0;                  // the chunk that takes the next element
  std::vector<T*> free_;                // released elements, reused first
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
    Node* node = nodes_.make();
    node->data = data;
    ++count_;
    return node;
  }

  StablePool<Node> nodes_;
  Node* first_ = nullptr;
  Node* last_ = nullptr;
  Node* cursor_ = nullptr;
  Node* windowStart_ = nullptr;  // none: the window starts at the first node
  Node* windowEnd_ = nullptr;    // none: the window runs to the last node
  int32_t count_ = 0;
};

// A growable array whose at(i) gives none outside [0, count). The first element is kept inline,
// since most arrays hold one tree; the rest grow geometrically, so n pushes cost O(n) in all.
template <class T>
class GrowArray {
 public:
  GrowArray() = default;
  GrowArray(GrowArray&&) noexcept = default;
  GrowArray& operator=(GrowArray&&) noexcept = default;

  void push(T element) {
    if (count_ > 0) {
      if (!rest_) rest_ = std::make_unique<std::vector<T>>();
      rest_->push_back(std::move(element));
    } else {
      first_ = std::move(element);
    }
    ++count_;
  }

  T* at(int32_t i) { return const_cast<T*>(std::as_const(*this).at(i)); }
  const T* at(int32_t i) const {
    if (i < 0 || i >= count_) return nullptr;
    return i == 0 ? &first_ : &(*rest_)[static_cast<size_t>(i - 1)];
  }

  int32_t count() const { return count_; }
  bool empty() const { return count_ == 0; }

 private:
  T first_{};
  std::unique_ptr<std::vector<T>> rest_;  // elements 1 and on; none until the second push
  int32_t count_ = 0;
};

struct StatementRecord;  // lang/statement.h
class ExpressionPool;    // lang/expression.h

using ProgramNode = ListNode<StatementRecord>;

// A compiled program: the list of statement records, which also owns the records and the
// expression nodes of their argument trees. Links between records are ProgramNode pointers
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

 private:
  struct Store;
  std::unique_ptr<Store> store_;
};

}  // namespace zup
