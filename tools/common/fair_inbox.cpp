// tools/common/fair_inbox.cpp: queueing a handler's messages per sender and serving them in rounds.
#include "tools/common/fair_inbox.h"

#include <iostream>

#include "platform/event_loop.h"
#include "platform/msg_port.h"

namespace zup {

namespace {

constexpr size_t kHeaderCost = 64;
constexpr size_t kNumberCost = 8;
// Reads of what waits on the bus before a round (each up to the link's packets per service): a
// flood must not fill the broker's queue for us, where it would push out the others' messages.
constexpr int kDrainsPerRound = 32;
constexpr int kBackedUpWaitMs = 1;  // before the next round while our sends wait, or none was due

}  // namespace

size_t messageCost(const Message& message) {
  size_t cost = kHeaderCost;
  for (const Item& item : message.items) {
    if (const auto* text = std::get_if<std::string>(&item)) {
      cost += text->size();
    } else if (const auto* list = std::get_if<TextList>(&item)) {
      for (const std::string& entry : *list) cost += entry.size() + kNumberCost;
    } else {
      cost += kNumberCost;
    }
  }
  return cost;
}

FairInbox::FairInbox(const char* tool, Handler handle, FairBounds bounds)
    : tool_(tool), handle_(std::move(handle)), queue_(bounds) {
  zelqSendsWait(false);
}

FairInbox::~FairInbox() {
  if (roundTimer_ != 0) vyxCancelTimeout(roundTimer_);
  zelqSendsWait(true);
  if (queue_.dropped() > 0) {
    std::cerr << tool_ << ": " << queue_.dropped()
              << " message(s) from peers dropped: they came faster than they could be handled" << std::endl;
  }
}

void FairInbox::take(int opcode, zelqMsgPort& port) {
  ++taken_;
  const int sender = port.sender();
  bool queued = false;
  if (queue_.full(sender)) {
    queue_.drop();  // the cheapest way: a flood's excess must cost less than reading it
  } else {
    Message message = readMessage(opcode, port);
    const size_t cost = messageCost(message);
    queued = queue_.push(sender, Waiting{std::move(message), zelqKeepMessage(port)}, cost);
  }
  if (!queued) throttled_[sender].until = Clock::now() + kThrottleFor;
  if (!queued && queue_.dropped() == 1) {
    std::cerr << tool_ << ": messages from " << zelqPeerId(sender)
              << " come faster than they can be handled; what is over its share is dropped" << std::endl;
  }
  if (queued && roundTimer_ == 0) roundTimer_ = vyxAddTimeout(0, [this] { serveRound(); });
}

// One message of every sender that has one waiting, after reading what the bus holds, so that a
// sender who has just sent is in this round. The next round waits for the event loop's next turn.
void FairInbox::serveRound() {
  roundTimer_ = 0;
  for (int drain = 0; drain < kDrainsPerRound; ++drain) {
    const uint64_t before = taken_;
    zelqScheduler(0);
    if (taken_ == before) break;
  }
  // While the broker has not taken our last answers, answering more would only wait in the send
  // and leave the bus unread: the round waits, reading and dropping meanwhile.
  const Clock::time_point now = Clock::now();
  bool served = false;
  for (size_t left = queue_.senders(); left > 0 && !zelqSendsPending(); --left) {
    if (!mayServe(queue_.nextSender(), now)) {
      queue_.pass();
      continue;
    }
    std::optional<Waiting> next = queue_.pop();
    if (!next) break;
    handle_(next->message, *next->request);
    served = true;
  }
  // A round also writes what waits: nothing else would before the link's next keep-alive.
  const bool pending = zelqSendsPending();
  if ((!queue_.empty() || pending) && roundTimer_ == 0) {
    roundTimer_ = vyxAddTimeout(pending || !served ? kBackedUpWaitMs : 0, [this] { serveRound(); });
  }
}

bool FairInbox::mayServe(int sender, Clock::time_point now) {
  auto found = throttled_.find(sender);
  if (found == throttled_.end()) return true;
  if (now >= found->second.until) {
    throttled_.erase(found);
    return true;
  }
  if (now < found->second.nextTurn) return false;
  found->second.nextTurn = now + std::chrono::microseconds(1000000 / kThrottledPerSecond);
  return true;
}

}  // namespace zup
