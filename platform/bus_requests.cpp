// platform/bus_requests.cpp: requests and their replies, and the scheduler that hands received messages on.
#include "platform/bus_process.h"

#include <algorithm>
#include <span>
#include <utility>

namespace zup {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kKeptReplyPorts = 16;       // reply ports of zelqRequestBlock stay valid this many requests
constexpr int kNoIdleWaitMs = 50;            // wait slice of a blocking request given no idle function

uint32_t nextRequestId() {
  BusProcess& b = bus();
  if (++b.lastRequestId == 0) ++b.lastRequestId;
  return b.lastRequestId;
}

zelqMsgPort* keepReplyPort(std::unique_ptr<zelqMsgPort> port) {
  BusProcess& b = bus();
  b.replyPorts.push_back(std::move(port));
  if (b.replyPorts.size() > kKeptReplyPorts) b.replyPorts.pop_front();
  return b.replyPorts.back().get();
}

// Hands one queued message on: a reply to the callback that asked (from the peer that was asked),
// a message from a class within `mask` (0: any) to the non-reply handler. Others are dropped.
void dispatch(BusMessage message, int mask) {
  BusProcess& b = bus();
  if (message.frame.isReply()) {
    auto pending = b.callbacks.find(message.frame.requestId);
    if (pending == b.callbacks.end() || pending->second.peer != message.sender) return;
    PendingCallback call = pending->second;
    b.callbacks.erase(pending);
    zelqMsgPort port;
    loadMessage(port, std::move(message));
    if (call.callback != nullptr) call.callback(&port, call.data, 1);
    return;
  }
  if (mask != 0 && (message.senderClass & mask) == 0) return;
  if (b.nonReply == nullptr) return;
  int opcode = message.frame.opcode;
  zelqMsgPort port;
  loadMessage(port, std::move(message));
  b.nonReply(opcode, &port);
}

// A request of zelqRequestAll on the bus: its place in the batch, its id and where it went.
struct SentRequest {
  size_t index = 0;
  uint32_t id = 0;
  int peer = 0;
};

// Sends the requests in order, each with a waiter for its reply. One whose peer is not there, or
// that could not be sent, is left out: it gets no reply.
std::vector<SentRequest> sendRequests(std::span<const zelqBatchRequest> requests, int address, int opcode) {
  BusProcess& b = bus();
  std::vector<SentRequest> sent;
  sent.reserve(requests.size());
  for (size_t i = 0; i < requests.size(); ++i) {
    awaitOutage();
    zelqMsgPort& port = *requests[i].port;
    BusFrame frame = frameFrom(BusPortAccess::state(port), port.msg_time, opcode, requests[i].modelId);
    const int peer = resolveOne(address);
    if (peer == 0) continue;
    frame.requestId = nextRequestId();
    b.waiters[frame.requestId] = Waiter{peer, std::nullopt};
    if (!b.link->send(peer, frame)) {
      b.waiters.erase(frame.requestId);
      continue;
    }
    sent.push_back({i, frame.requestId, peer});
  }
  noteSchedulerWork();
  return sent;
}

// Whether the request is over: answered, or given up (its waiter gone).
bool settled(const SentRequest& request) {
  const BusProcess& b = bus();
  auto waiter = b.waiters.find(request.id);
  return waiter == b.waiters.end() || waiter->second.reply.has_value();
}

// Advances `first` past the settled requests; gives whether one is still open.
bool anyOpen(const std::vector<SentRequest>& sent, size_t& first) {
  while (first < sent.size() && settled(sent[first])) ++first;
  return first < sent.size();
}

// Gives up the open requests whose peer has gone: their answer could never come.
void dropGone(const std::vector<SentRequest>& sent, size_t first, const std::vector<int>& peers) {
  if (std::all_of(peers.begin(), peers.end(), peerPresent)) return;
  for (size_t i = first; i < sent.size(); ++i) {
    if (!settled(sent[i]) && !peerPresent(sent[i].peer)) bus().waiters.erase(sent[i].id);
  }
}

std::vector<int> peersOf(const std::vector<SentRequest>& sent) {
  std::vector<int> peers;
  for (const SentRequest& request : sent) {
    if (std::find(peers.begin(), peers.end(), request.peer) == peers.end()) peers.push_back(request.peer);
  }
  return peers;
}

// Waits until every sent request has its reply or its peer has gone, or `limitSeconds` have
// passed, calling `idle` meanwhile; the replies land in the waiters as they come.
void awaitReplies(const std::vector<SentRequest>& sent, double limitSeconds, zelqIdle idle) {
  BusProcess& b = bus();
  auto limit = std::chrono::duration<double>(limitSeconds > 0 ? std::min(limitSeconds, kLongestWaitSeconds) : 0.0);
  Clock::time_point deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(limit);
  // Wakes an idle vyx1Event at the deadline even when nothing else is due.
  vyxTimeoutId wake = vyxAddTimeout(std::chrono::ceil<std::chrono::milliseconds>(limit).count(), [] {});
  const std::vector<int> peers = peersOf(sent);
  size_t first = 0;
  while (b.link && Clock::now() < deadline && anyOpen(sent, first)) {
    // What an outage swallowed, the request or its reply, comes again from the delivery layer of
    // its sender once both are back on the bus: the port only waits.
    if (b.busLost != nullptr && b.link->outageSince()) {
      awaitOutage();
      continue;
    }
    dropGone(sent, first, peers);
    if (!anyOpen(sent, first)) break;
    if (idle != nullptr) {
      idle();
    } else if (b.link) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      b.link->pump(static_cast<int>(std::clamp<int64_t>(left, 0, kNoIdleWaitMs)));
    }
    if (anyOpen(sent, first)) refresh();  // an idle function that does not serve our socket
  }
  vyxCancelTimeout(wake);
}

}  // namespace

// Sorts what the link has read: the answer to a blocking request goes to its waiter (only when it
// comes from the peer that was asked), everything else to the scheduler's queue.
void route() {
  BusProcess& b = bus();
  if (!b.link) return;
  for (BusMessage& message : b.link->takeMessages()) {
    if (message.frame.isReply()) {
      auto waiter = b.waiters.find(message.frame.requestId);
      if (waiter != b.waiters.end() && waiter->second.peer == message.sender && !waiter->second.reply) {
        waiter->second.reply = std::move(message);
        continue;
      }
    }
    b.arrived.push_back(std::move(message));
  }
  for (const LogonEvent& event : b.link->takeLogonEvents()) {
    if (b.logon != nullptr) b.logon(event.address, event.peerClass, event.loggedOn);
  }
}

// Hands on everything queued, one at a time from the front: a handler may wait in a request and
// so run this again.
void runScheduler(int mask) {
  BusProcess& b = bus();
  while (!b.arrived.empty()) {
    BusMessage message = std::move(b.arrived.front());
    b.arrived.pop_front();
    dispatch(std::move(message), mask);
  }
}

// Requests ---

zelqMsgPort* zelqRequestBlock(zelqMsgPort& port, int address, int opcode, std::string_view modelId,
                              double limitSeconds, zelqIdle idle) {
  const zelqBatchRequest request{&port, modelId};
  std::vector<std::unique_ptr<zelqMsgPort>> replies =
      zelqRequestAll(std::span(&request, 1), address, opcode, limitSeconds, idle);
  if (!replies[0]) return nullptr;
  return keepReplyPort(std::move(replies[0]));
}

std::vector<std::unique_ptr<zelqMsgPort>> zelqRequestAll(std::span<const zelqBatchRequest> requests, int address,
                                                         int opcode, double limitSeconds, zelqIdle idle) {
  BusProcess& b = bus();
  std::vector<std::unique_ptr<zelqMsgPort>> replies(requests.size());
  std::vector<SentRequest> sent = sendRequests(requests, address, opcode);
  if (!sent.empty()) awaitReplies(sent, limitSeconds, idle);
  for (const SentRequest& request : sent) {
    auto waiter = b.waiters.find(request.id);
    if (waiter == b.waiters.end()) continue;
    if (waiter->second.reply) {
      replies[request.index] = std::make_unique<zelqMsgPort>();
      loadMessage(*replies[request.index], std::move(*waiter->second.reply));
    }
    b.waiters.erase(waiter);
  }
  return replies;
}

int zelqRequest(zelqMsgPort& port, int address, int opcode, std::string_view modelId, zelqReplyCallback callback,
                void* data) {
  BusProcess& b = bus();
  awaitOutage();
  BusFrame frame = frameFrom(BusPortAccess::state(port), port.msg_time, opcode, modelId);
  int peer = resolveOne(address);
  if (peer == 0) return 0;
  frame.requestId = nextRequestId();
  b.callbacks[frame.requestId] = PendingCallback{peer, callback, data};
  const bool sent = b.link->send(peer, frame);
  if (!sent) b.callbacks.erase(frame.requestId);
  noteSchedulerWork();
  return sent ? 1 : 0;
}

void zelqScheduler(int mask) {
  // Called from the tick timer, usually just after the event loop's wait found the bus quiet; a
  // link that is down or waiting out an outage is serviced all the same, so it is tried again on
  // time, and so is one with sends waiting for the socket, so that they go out.
  const BusProcess& b = bus();
  const bool linkWell = b.link && b.link->connected() && !b.link->outageSince() && !b.link->sendsPending();
  if (!linkWell || !vyxInputQuiet()) refresh();
  runScheduler(mask);
}

bool zelqSchedulerHasWork() { return schedulerHasWork(); }

void zelqRegisterSchedulerWork(zelqWorkHandler handler) { bus().schedulerWork = handler; }

void zelqRegisterNonReply(zelqNonReplyHandler handler) { bus().nonReply = handler; }

std::unique_ptr<zelqMsgPort> zelqKeepMessage(zelqMsgPort& port) {
  auto kept = std::make_unique<zelqMsgPort>();
  zelqMsgPort::State& from = BusPortAccess::state(port);
  zelqMsgPort::State& to = BusPortAccess::state(*kept);
  loadMessage(*kept, std::exchange(from.received, {}));
  from.cursor = 0;
  // Unconfirmed until the kept port goes, so that its sender waits for us, not only for our link.
  const bool wasHeld = std::exchange(from.holds, false);
  to.holds = wasHeld || (to.received.frame.sequence != 0 && bus().link);
  if (to.holds && !wasHeld) bus().link->hold(to.received.sender);
  return kept;
}

}  // namespace zup
