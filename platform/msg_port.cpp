// platform/msg_port.cpp: the message port over the bus: building, sending, requests and reading items.
#include "platform/msg_port.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>

#include "platform/bus_connection.h"
#include "platform/bus_port.h"
#include "platform/event_loop.h"
#include "platform/settings.h"

namespace zup {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kKeptReplyPorts = 16;       // reply ports of zelqRequestBlock stay valid this many requests
constexpr int64_t kKeepaliveTickMs = 1000;   // the link is serviced at least this often (keepalive is 5 s)
// A link serviced less often than it beats would let its peers take it as gone (docs/bus.md, Liveness).
static_assert(kKeepaliveTickMs <= BusConnection::kBeatPeriod.count());
constexpr int64_t kReconnectTickMs = 100;    // and this often while it is down, so that attempts go out
constexpr int kOutageWaitMs = 50;            // wait slice of a send held back by an outage
constexpr int kNoIdleWaitMs = 50;            // wait slice of a blocking request given no idle function
constexpr double kLongestWaitSeconds = 1e6;  // longer limits are cut to this (keeps the clock arithmetic in range)

// A blocking request in progress: who must answer, and the answer once it came.
struct Waiter {
  int peer = 0;
  std::optional<BusMessage> reply;
};

// A zelqRequest whose answer has not come yet.
struct PendingCallback {
  int peer = 0;
  zelqReplyCallback callback = nullptr;
  void* data = nullptr;
};

// The bus state of the process: its one connection and what rides on it.
struct BusProcess {
  std::unique_ptr<BusEndpoint> link;               // none while unconnected
  zelqMsgPort* owner = nullptr;                    // the port whose construction connected
  int watchedFd = -1;                              // the link's socket, watched by the event loop
  vyxTimeoutId keepalive = 0;                      // periodic service of the link
  bool exitHookSet = false;                        // zelqClose is registered with atexit
  zelqNonReplyHandler nonReply = nullptr;
  zelqLogonHandler logon = nullptr;
  zelqLinkHandler linkState = nullptr;
  zelqBusLostHandler busLost = nullptr;
  zelqLossHandler loss = nullptr;
  zelqWorkHandler schedulerWork = nullptr;
  uint64_t lossReported = 0;                       // lostFromPeers as last told to `loss`            // set: sends wait out an outage, up to outageLimit
  double outageLimit = kDefaultOutageLimitSeconds;
  bool linkUp = true;                              // as last reported to linkState
  bool dispatchOnArrival = false;
  bool sendsWait = true;                           // see zelqSendsWait
  uint32_t features = 0;                           // announced in our presence
  uint32_t lastRequestId = 0;                      // ids grow by one, skipping 0
  std::deque<BusMessage> arrived;                  // for zelqScheduler, in arrival order
  std::unordered_map<uint32_t, Waiter> waiters;    // blocking requests, nested ones included
  std::unordered_map<uint32_t, PendingCallback> callbacks;
  std::deque<std::unique_ptr<zelqMsgPort>> replyPorts;  // newest last
};

BusProcess& bus() {
  static BusProcess state;
  return state;
}

bool schedulerHasWork() {
  const BusProcess& b = bus();
  return !b.arrived.empty() || (b.link && (b.link->outageSince() || b.link->sendsPending()));
}

// Tells the program that zelqScheduler has work, when it has.
void noteSchedulerWork() {
  if (bus().schedulerWork != nullptr && schedulerHasWork()) bus().schedulerWork();
}

bool isPeerClass(int value) {
  return value == kClassSimulator || value == kClassOperator || value == kClassInstance || value == kClassZup;
}

void closeLink() {
  BusProcess& b = bus();
  if (b.watchedFd >= 0) vyxUnwatchInput(b.watchedFd);
  if (b.keepalive != 0) vyxCancelTimeout(b.keepalive);
  b.watchedFd = -1;
  b.keepalive = 0;
  if (b.owner != nullptr) BusPortAccess::state(*b.owner).ownsLink = false;
  b.owner = nullptr;
  b.link.reset();
}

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

void onLinkReadable();

// The socket changes with every reconnection, and there is none while the link is down.
void watchSocket() {
  BusProcess& b = bus();
  int fd = b.link->connected() ? b.link->socket() : -1;
  if (fd == b.watchedFd) return;
  if (b.watchedFd >= 0) vyxUnwatchInput(b.watchedFd);
  b.watchedFd = fd;
  if (fd >= 0) vyxWatchInput(fd, onLinkReadable);
}

// Past the outage limit: with the link still down the bus is lost (the handler ends the process;
// without one, the attempts go on); with the link back, peers that have not returned are given up.
void checkOutage() {
  BusProcess& b = bus();
  std::optional<Clock::time_point> since = b.link->outageSince();
  if (!since) return;
  if (Clock::now() - *since < std::chrono::duration<double>(b.outageLimit)) return;
  if (!b.link->linkDown()) {
    b.link->endOutage();
  } else if (b.busLost != nullptr) {
    b.busLost(brokerName(b.link->broker()));
  }
}

void reportLoss() {
  BusProcess& b = bus();
  const uint64_t lost = b.link->lostFromPeers();
  if (lost == b.lossReported) return;
  const uint64_t more = lost - b.lossReported;
  b.lossReported = lost;
  if (b.loss != nullptr) b.loss(more);
}

void reportLinkState() {
  BusProcess& b = bus();
  bool up = b.link->connected();
  if (up == b.linkUp) return;
  b.linkUp = up;
  if (b.linkState != nullptr) b.linkState(up, brokerName(b.link->broker()));
}

// Reads what is waiting on the socket (no wait) and sorts it; while the link is down, tries to
// bring it back when an attempt is due.
void refresh(bool knownReadable = false) {
  BusProcess& b = bus();
  if (!b.link) return;
  b.link->service(knownReadable);
  watchSocket();
  route();
  reportLinkState();
  reportLoss();
  checkOutage();
  noteSchedulerWork();
}

// Holds a send of a process that waits out outages (zup) until the link and the peers it logged
// on to are back, so that nothing it sends meanwhile goes nowhere.
void awaitOutage() {
  BusProcess& b = bus();
  while (b.busLost != nullptr && b.link && b.link->outageSince()) {
    b.link->pump(kOutageWaitMs);
    refresh();
  }
}

void runScheduler(int mask);

void onLinkReadable() {
  refresh(true);
  if (bus().dispatchOnArrival) runScheduler(0);
}

void keepaliveTick() {
  BusProcess& b = bus();
  b.keepalive = 0;
  refresh();
  if (!b.link) return;
  b.keepalive = b.link->connected() ? vyxAddTimeoutWithin(kKeepaliveTickMs, kHousekeepingLeewayMs, keepaliveTick)
                                    : vyxAddTimeout(kReconnectTickMs, keepaliveTick);
}

}  // namespace

void attachLink(std::unique_ptr<BusEndpoint> link, zelqMsgPort& owner, double outageLimit) {
  BusProcess& b = bus();
  b.outageLimit = outageLimit;
  b.linkUp = true;
  b.link = std::move(link);
  b.link->setSendsWait(b.sendsWait);
  b.owner = &owner;
  BusPortAccess::state(owner).ownsLink = true;
  b.watchedFd = b.link->socket();
  if (b.watchedFd >= 0) vyxWatchInput(b.watchedFd, onLinkReadable);
  b.keepalive = vyxAddTimeoutWithin(kKeepaliveTickMs, kHousekeepingLeewayMs, keepaliveTick);
  // Registered after the event loop's state exists, so it runs before that state is destroyed.
  if (!b.exitHookSet) b.exitHookSet = std::atexit([] { zelqClose(); }) == 0;
}

namespace {

bool peerPresent(int address) {
  const BusPeer* p = bus().link ? bus().link->peer(address) : nullptr;
  return p != nullptr && p->present;
}

// The one peer a request goes to: the address itself, or the earliest present peer of a class.
// A peer that has gone gets no request: its answer could never come.
int resolveOne(int destination) {
  BusProcess& b = bus();
  if (!b.link) return 0;
  if (isPeerClass(destination)) return b.link->findPeer(destination);
  return peerPresent(destination) ? destination : 0;
}

// Every peer a write goes to: the address itself, or every present peer of a class.
std::vector<int> resolveAll(int destination) {
  BusProcess& b = bus();
  if (!b.link) return {};
  if (isPeerClass(destination)) return b.link->presentPeers(destination);
  if (b.link->peer(destination) != nullptr) return {destination};
  return {};
}

uint32_t nextRequestId() {
  BusProcess& b = bus();
  if (++b.lastRequestId == 0) ++b.lastRequestId;
  return b.lastRequestId;
}

BusFrame frameFrom(zelqMsgPort::State& state, double msgTime, int opcode, std::string_view modelId) {
  BusFrame frame;
  frame.opcode = opcode;
  frame.msgTime = msgTime;
  frame.setModelId(modelId);
  frame.items = std::exchange(state.outgoing, {});
  return frame;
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

const BusItem* nextItem(const zelqMsgPort::State& state) {
  const std::vector<BusItem>& items = state.received.frame.items;
  return state.cursor < items.size() ? &items[state.cursor] : nullptr;
}

bool isRealCode(int type) { return type == kItemReal || type == kItemRealAlt; }

// Whether `item` fits one letter pair of a template.
bool fitsTemplate(const BusItem& item, char type, char shape) {
  if (shape == 'v') {
    if (type == 'i') return item.type == kItemInteger;
    if (type == 'r') return isRealCode(item.type);
    if (type == 's') return item.type == kItemText;
    return false;
  }
  return shape == 'a' && type == 's' && item.type == kItemTextList;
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

// A request of zelqRequestAll on the bus: its place in the batch, its id, where it went and the
// frame (kept to ask again after an outage).
struct SentRequest {
  size_t index = 0;
  uint32_t id = 0;
  int peer = 0;
  BusFrame frame;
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
    sent.push_back({i, frame.requestId, peer, std::move(frame)});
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

// After an outage the open requests, or their answers, may have gone down with the broker: asks
// again, in order, those whose peer is back.
void resendOpen(const std::vector<SentRequest>& sent, size_t first) {
  BusProcess& b = bus();
  for (size_t i = first; i < sent.size() && b.link; ++i) {
    if (!settled(sent[i]) && peerPresent(sent[i].peer)) b.link->send(sent[i].peer, sent[i].frame);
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
  unsigned sentOnLink = b.link->reconnects();
  size_t first = 0;
  while (b.link && Clock::now() < deadline && anyOpen(sent, first)) {
    if (b.busLost != nullptr && b.link->outageSince()) {
      awaitOutage();
      if (b.link && b.link->reconnects() != sentOnLink) {
        sentOnLink = b.link->reconnects();
        resendOpen(sent, first);
      }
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

void loadMessage(zelqMsgPort& port, BusMessage message) {
  zelqMsgPort::State& state = BusPortAccess::state(port);
  state.received = std::move(message);
  state.cursor = 0;
}

// Construction ---

zelqMsgPort::zelqMsgPort(const std::vector<std::string>& args, int ownClass, int, int, int)
    : state_(std::make_unique<State>()) {
  if (bus().link) return;
  BusOptions options = busOptionsFrom(args);
  options.features = bus().features;
  std::unique_ptr<BusConnection> link = BusConnection::open(options, ownClass);
  if (link) attachLink(std::move(link), *this, options.outageLimit);
}

zelqMsgPort::zelqMsgPort() : state_(std::make_unique<State>()) {}

zelqMsgPort::~zelqMsgPort() {
  if (state_->holds && bus().link) bus().link->release(state_->received.sender);
  if (state_->ownsLink) closeLink();
}

// Building and sending ---

void zelqMsgPort::push(int value) { state_->outgoing.push_back(BusItem::integer(value)); }
void zelqMsgPort::push(double value) { state_->outgoing.push_back(BusItem::real(value)); }
void zelqMsgPort::push(std::string_view text) { state_->outgoing.push_back(BusItem::text(std::string(text))); }
void zelqMsgPort::push(const std::vector<std::string>& texts) { state_->outgoing.push_back(BusItem::textList(texts)); }

int zelqMsgPort::write(int destination, int opcode, std::string_view modelId, int, bool) {
  awaitOutage();
  BusFrame frame = frameFrom(*state_, msg_time, opcode, modelId);
  int sent = 0;
  for (int peer : resolveAll(destination)) {
    if (bus().link && bus().link->send(peer, frame)) ++sent;
  }
  noteSchedulerWork();
  return sent > 0 ? 1 : 0;
}

int zelqMsgPort::writeShared(int opcode, std::string_view modelId) {
  BusFrame frame = frameFrom(*state_, msg_time, opcode, modelId);
  const bool sent = bus().link && bus().link->publishShared(frame);
  noteSchedulerWork();
  return sent ? 1 : 0;
}

int zelqMsgPort::reply(const zelqMsgPort& request, int opcode) {
  const BusMessage& asked = request.state_->received;
  BusFrame frame = frameFrom(*state_, msg_time, opcode != 0 ? opcode : asked.frame.opcode, asked.frame.modelIdText());
  if (!bus().link || asked.frame.requestId == 0 || asked.frame.isReply()) return 0;
  frame.flags = kFrameReply;
  frame.requestId = asked.frame.requestId;
  frame.modelId = asked.frame.modelId;
  const bool sent = bus().link->send(asked.sender, frame);
  noteSchedulerWork();
  return sent ? 1 : 0;
}

// Peers ---

// `report` (true for the operator interface) and the instance receiver's class make the peer a
// reporting target: it is asked to answer, dropped when it does not, and never waited on long.
int zelqMsgPort::log_on(int peerClass, int, const char*, bool report) {
  refresh();
  BusProcess& b = bus();
  if (!b.link) return 0;
  int address = b.link->findPeer(peerClass);
  if (address == 0) return 0;
  b.link->sendControl(address, ControlCode::Logon);
  if (report || peerClass == kClassInstance) b.link->markReporting(address);
  return address;
}

void zelqMsgPort::log_off(int address) {
  BusProcess& b = bus();
  if (b.link && b.link->peer(address) != nullptr) b.link->sendControl(address, ControlCode::Logoff);
}

int zelqMsgPort::is_user(int peerClass) {
  refresh();
  return bus().link && bus().link->findPeer(peerClass) != 0 ? 1 : 0;
}

// Reading ---

int zelqMsgPort::ctype() {
  const BusItem* item = nextItem(*state_);
  return item != nullptr ? item->type : 0;
}

int zelqMsgPort::pop(int& value, int fallback) {
  const BusItem* item = nextItem(*state_);
  if (item == nullptr || item->type != kItemInteger) {
    if (fallback != kPopDefault) value = fallback;
    return 0;
  }
  value = std::get<int32_t>(item->value);
  ++state_->cursor;
  return 1;
}

int zelqMsgPort::pop(double& value, int fallback) {
  const BusItem* item = nextItem(*state_);
  if (item == nullptr || !isRealCode(item->type)) {
    if (fallback != kPopDefault) value = fallback;
    return 0;
  }
  value = std::get<double>(item->value);
  ++state_->cursor;
  return 1;
}

int zelqMsgPort::pop(std::string& text, int, int size) {
  const BusItem* item = nextItem(*state_);
  if (item == nullptr || item->type != kItemText) return 0;
  const std::string& stored = std::get<std::string>(item->value);
  text = size >= 0 ? stored.substr(0, static_cast<size_t>(size)) : stored;
  ++state_->cursor;
  return 1;
}

int zelqMsgPort::pop(int& count, std::vector<std::string>& texts, int fallback, int size) {
  const BusItem* item = nextItem(*state_);
  if (item == nullptr || item->type != kItemTextList) {
    if (fallback != kPopDefault) count = fallback;
    return 0;
  }
  const auto& stored = std::get<std::vector<std::string>>(item->value);
  size_t kept = size >= 0 ? std::min(stored.size(), static_cast<size_t>(size)) : stored.size();
  texts.assign(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(kept));
  count = static_cast<int>(kept);
  ++state_->cursor;
  return 1;
}

int zelqMsgPort::seek(int whence, int count, int limit) {
  const int64_t size = static_cast<int64_t>(state_->received.frame.items.size());
  int64_t base = 0;
  switch (whence) {
    case 0: base = 0; break;
    case 1: base = static_cast<int64_t>(state_->cursor); break;
    case 2: base = size; break;
    default: return 0;
  }
  if (limit >= 0 && (count > limit || count < -limit)) return 0;
  int64_t target = base + count;
  if (target < 0 || target > size) return 0;
  state_->cursor = static_cast<size_t>(target);
  return 1;
}

int zelqMsgPort::check_template(std::string_view tmpl) {
  const std::vector<BusItem>& items = state_->received.frame.items;
  if (tmpl.size() % 2 != 0 || tmpl.size() / 2 != items.size() - state_->cursor) return 0;
  for (size_t i = 0; i < tmpl.size() / 2; ++i) {
    if (!fitsTemplate(items[state_->cursor + i], tmpl[2 * i], tmpl[2 * i + 1])) return 0;
  }
  return 1;
}

int zelqMsgPort::opcode() const { return state_->received.frame.opcode; }
int zelqMsgPort::sender() const { return state_->received.sender; }
int zelqMsgPort::senderClass() const { return state_->received.senderClass; }
double zelqMsgPort::receivedTime() const { return state_->received.frame.msgTime; }
std::string_view zelqMsgPort::modelId() const { return state_->received.frame.modelIdText(); }
uint32_t zelqMsgPort::requestId() const { return state_->received.frame.requestId; }
bool zelqMsgPort::isReply() const { return state_->received.frame.isReply(); }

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

int zelqFindNameOpcode(std::string_view name) {
  if (name.empty()) return 0;
  std::optional<std::string> text = vyxReadRegdbStrValue(0, "messages", name);
  if (!text) return 0;
  std::string_view digits = *text;
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
    base = 16;
  }
  int opcode = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), opcode, base);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || opcode <= 0) return 0;
  return opcode;
}

// Extras ---

bool zelqConnected() { return bus().link != nullptr; }

bool zelqSendsPending() { return bus().link && bus().link->sendsPending(); }

void zelqSendsWait(bool on) {
  bus().sendsWait = on;
  if (bus().link) bus().link->setSendsWait(on);
}

bool zelqPeerPresent(int address) {
  refresh();
  return peerPresent(address);
}

std::vector<int> zelqClients() {
  refresh();
  return bus().link ? bus().link->clients() : std::vector<int>();
}

void zelqRegisterLogon(zelqLogonHandler handler) { bus().logon = handler; }

void zelqRegisterLinkState(zelqLinkHandler handler) { bus().linkState = handler; }

void zelqRegisterBusLost(zelqBusLostHandler handler) { bus().busLost = handler; }

void zelqRegisterLoss(zelqLossHandler handler) { bus().loss = handler; }

uint64_t zelqLostToPeers() { return bus().link ? bus().link->lostToPeers() : 0; }

uint64_t zelqOversizedSent() { return bus().link ? bus().link->oversizedSent() : 0; }

uint64_t zelqOversizedReceived() { return bus().link ? bus().link->oversizedReceived() : 0; }

uint64_t zelqLostFromPeers() { return bus().link ? bus().link->lostFromPeers() : 0; }

uint64_t zelqForgedAcks() { return bus().link ? bus().link->forgedAcks() : 0; }

bool zelqConfirmDelivery(int address, double limitSeconds) {
  BusProcess& b = bus();
  if (!b.link) return true;
  auto budget = std::chrono::duration<double>(std::clamp(limitSeconds, 0.0, kLongestWaitSeconds));
  bool confirmed = b.link->confirm(address, std::chrono::duration_cast<std::chrono::milliseconds>(budget));
  refresh();
  return confirmed;
}

bool zelqBusOutage() { return bus().link && bus().link->outageSince().has_value(); }

void zelqDispatchOnArrival(bool on) { bus().dispatchOnArrival = on; }

int zelqPeerClass(int address) {
  const BusPeer* p = bus().link ? bus().link->peer(address) : nullptr;
  return p != nullptr ? p->peerClass : 0;
}

std::string zelqPeerId(int address) {
  const BusPeer* p = bus().link ? bus().link->peer(address) : nullptr;
  return p != nullptr ? p->clientId : std::string();
}

std::string zelqClientId() { return bus().link ? bus().link->clientId() : std::string(); }

void zelqAnnounceFeatures(uint32_t bits) {
  BusProcess& b = bus();
  b.features = bits;
  if (b.link) b.link->announceFeatures(bits);
}

uint32_t zelqPeerFeatures(int address) {
  const BusPeer* p = bus().link ? bus().link->peer(address) : nullptr;
  return p != nullptr ? p->features : 0;
}

void zelqFollowShared(int address, bool on) {
  if (bus().link) bus().link->followShared(address, on);
}

void zelqClose() { closeLink(); }

void resetBus() {
  closeLink();
  BusProcess& b = bus();
  b.nonReply = nullptr;
  b.logon = nullptr;
  b.linkState = nullptr;
  b.busLost = nullptr;
  b.loss = nullptr;
  b.schedulerWork = nullptr;
  b.lossReported = 0;
  b.dispatchOnArrival = false;
  b.features = 0;
  b.arrived.clear();
  b.waiters.clear();
  b.callbacks.clear();
  b.replyPorts.clear();
}

}  // namespace zup
