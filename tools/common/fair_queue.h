// tools/common/fair_queue.h: items queued per sender and taken in turn, so that one busy sender cannot starve the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <utility>

namespace zup {

// How much one sender may have waiting.
struct FairBounds {
  size_t items = 1000;             // messages
  size_t cost = size_t{16} << 20;  // their summed costs (bytes)
};

// Each sender's items wait in their own line, bounded in count and in cost (bytes); pop() takes the
// oldest item of the sender whose turn it is, and that sender goes to the back of the turns. So
// with N senders waiting, each gets one item in N however fast the others send, and a sender over
// its bound loses its newest items, not anyone else's.
template <typename T>
class FairQueue {
 public:
  explicit FairQueue(FairBounds bounds = {}) : bounds_(bounds) {}

  // Whether `sender` has any item waiting.
  bool waiting(int sender) const { return lines_.count(sender) != 0; }
  // Whether `sender` has as many items waiting as it may (a push of it would be dropped).
  bool full(int sender) const {
    auto found = lines_.find(sender);
    return found != lines_.end() && found->second.items.size() >= bounds_.items;
  }

  // Queues `item` behind `sender`'s others; false (the item dropped and counted) when that would
  // take the sender past a bound. An item alone may cost more than the bound: it then waits alone.
  bool push(int sender, T item, size_t cost = 0) {
    Line& line = lines_[sender];
    bool over = line.items.size() >= bounds_.items || (!line.items.empty() && line.cost + cost > bounds_.cost);
    if (over) {
      drop();
      return false;
    }
    if (line.items.empty()) turns_.push_back(sender);
    line.items.emplace_back(std::move(item), cost);
    line.cost += cost;
    ++size_;
    return true;
  }

  // The next item in turn, or nothing when none waits.
  std::optional<T> pop() {
    if (turns_.empty()) return std::nullopt;
    int sender = turns_.front();
    turns_.pop_front();
    auto found = lines_.find(sender);
    auto [item, cost] = std::move(found->second.items.front());
    found->second.items.pop_front();
    found->second.cost -= cost;
    --size_;
    if (found->second.items.empty()) {
      lines_.erase(found);
    } else {
      turns_.push_back(sender);
    }
    return std::move(item);
  }

  // The sender whose turn it is (0 when none waits), and passing over it: it keeps its items and
  // goes to the back of the turns.
  int nextSender() const { return turns_.empty() ? 0 : turns_.front(); }
  void pass() {
    if (turns_.empty()) return;
    turns_.push_back(turns_.front());
    turns_.pop_front();
  }

  // Counts an item of a full sender that the caller did not even make.
  void drop() { ++dropped_; }

  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  // Senders with something waiting: one round of pop() serves each of them once.
  size_t senders() const { return turns_.size(); }
  uint64_t dropped() const { return dropped_; }

 private:
  struct Line {
    std::deque<std::pair<T, size_t>> items;
    size_t cost = 0;
  };

  FairBounds bounds_;
  std::unordered_map<int, Line> lines_;  // only senders with items waiting
  std::deque<int> turns_;                // those senders, the one whose turn it is first
  size_t size_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace zup
