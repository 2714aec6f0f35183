// platform/bus_process.cpp: the process's link to the bus: attaching it, its upkeep (reads, outages, link state) and the bus extras.
#include "platform/bus_process.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace zup {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kKeepaliveTickMs = 1000;   // the link is serviced at least this often (keepalive is 5 s)
// A link serviced less often than it beats would let its peers take it as gone (docs/bus.md, Liveness).
static_assert(kKeepaliveTickMs <= BusConnection::kBeatPeriod.count());
constexpr int64_t kReconnectTickMs = 100;    // and this often while it is down, so that attempts go out
constexpr int kOutageWaitMs = 50;            // wait slice of a send held back by an outage

bool isPeerClass(int value) {
  return value == kClassSimulator || value == kClassOperator || value == kClassInstance || value == kClassZup;
}


// Sorts what the link has read: the answer to a blocking request goes to its waiter (only when it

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

BusProcess& bus() {
  static BusProcess state;
  return state;
}

// Reads what is waiting on the socket (no wait) and sorts it; while the link is down, tries to
// bring it back when an attempt is due.
void refresh(bool knownReadable) {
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

bool schedulerHasWork() {
  const BusProcess& b = bus();
  return !b.arrived.empty() || (b.link && (b.link->outageSince() || b.link->sendsPending()));
}

void noteSchedulerWork() {
  if (bus().schedulerWork != nullptr && schedulerHasWork()) bus().schedulerWork();
}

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

BusFrame frameFrom(zelqMsgPort::State& state, double msgTime, int opcode, std::string_view modelId) {
  BusFrame frame;
  frame.opcode = opcode;
  frame.msgTime = msgTime;
  frame.setModelId(modelId);
  frame.items = std::exchange(state.outgoing, {});
  return frame;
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

void zelqAnnounceLanes(std::vector<std::string> segments) { bus().lanes = std::move(segments); }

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
  b.lanes.clear();
  b.arrived.clear();
  b.waiters.clear();
  b.callbacks.clear();
  b.replyPorts.clear();
}

}  // namespace zup
