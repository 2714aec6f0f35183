// tools/common/fair_inbox.h: the bus messages of a tool, queued per sender and handled in turn from the event loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

#include "tools/common/fair_queue.h"
#include "tools/common/message.h"

namespace zup {

class zelqMsgPort;

// Between the bus and a tool's handler. take() (from the non-reply handler) queues each message
// behind its sender's; the event loop then hands them on one sender at a time, reading what waits
// on the bus before each round, so a sender that floods the tool fills only its own line (whose
// excess is dropped, counted, and said on standard error: at the first, and how many at the end)
// while the others keep their pace.
// A sender whose line overflowed ignores the bus's window (a program on the bus library waits for
// us): for a while after, it is answered at most kThrottledPerSecond times a second, because every
// answer costs the broker too, which serves everyone.
// While it lives, sends do not wait for a full socket (zelqSendsWait): a round waits instead, and
// the bus goes on being read, so that the broker never has to drop what others sent us.
class FairInbox {
 public:
  // `handle` gets each message and its request port (for the reply). `tool` names the program in
  // its message and must outlive the inbox.
  using Handler = std::function<void(const Message& message, const zelqMsgPort& request)>;
  FairInbox(const char* tool, Handler handle, FairBounds bounds = {});
  ~FairInbox();
  FairInbox(const FairInbox&) = delete;
  FairInbox& operator=(const FairInbox&) = delete;

  static constexpr int kThrottledPerSecond = 100;
  static constexpr std::chrono::seconds kThrottleFor{1};  // after the sender's last dropped message

  void take(int opcode, zelqMsgPort& port);
  uint64_t dropped() const { return queue_.dropped(); }
  // Whether messages of `sender` wait to be handled.
  bool waiting(int sender) const { return queue_.waiting(sender); }

 private:
  struct Waiting {
    Message message;
    std::unique_ptr<zelqMsgPort> request;
  };

  using Clock = std::chrono::steady_clock;
  struct Throttle {
    Clock::time_point until;     // throttled till then
    Clock::time_point nextTurn;  // not answered again before
  };

  void serveRound();
  // Whether `sender` may be answered now (and, when throttled, when next).
  bool mayServe(int sender, Clock::time_point now);

  const char* tool_;
  Handler handle_;
  FairQueue<Waiting> queue_;
  uint64_t roundTimer_ = 0;  // the event loop's timeout for the next round, 0 when none is due
  uint64_t taken_ = 0;       // messages given to take(), queued or not
  std::unordered_map<int, Throttle> throttled_;  // senders whose line overflowed lately
};

// What a message costs to hold, in bytes (about: its items and header).
size_t messageCost(const Message& message);

}  // namespace zup
