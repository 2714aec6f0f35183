// tests/support/memory_bus.cpp: the in-memory bus: peers, frames handed over at once, and a descriptor that wakes the event loop.
#include "tests/support/memory_bus.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

#include "platform/bus_port.h"

namespace zup::testing {

namespace {

bool isClass(int value) { return value == kClassSimulator || value == kClassOperator || value == kClassInstance || value == kClassZup; }

}  // namespace

MemoryBus::MemoryBus() : wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

MemoryBus::~MemoryBus() {
  if (wakeFd_ >= 0) close(wakeFd_);
}

int MemoryBus::addPeer(int peerClass, uint32_t features, Handler handler) {
  do ++lastAddress_;
  while (isClass(lastAddress_));
  Peer& peer = peers_[lastAddress_];
  peer.state.clientId = "-/memory-peer-" + std::to_string(lastAddress_);
  peer.state.peerClass = peerClass;
  peer.state.present = true;
  peer.state.features = features;
  peer.handler = std::move(handler);
  return lastAddress_;
}

void MemoryBus::removePeer(int address) {
  auto found = peers_.find(address);
  if (found == peers_.end()) return;
  BusPeer& state = found->second.state;
  state.present = false;
  state.features = 0;
  if (state.loggedOnToUs) logonEvents_.push_back({address, state.peerClass, false});
  state.loggedOnToUs = false;
  uint64_t one = 1;
  (void)write(wakeFd_, &one, sizeof one);
}

void MemoryBus::deliver(int from, BusFrame frame) {
  auto found = peers_.find(from);
  if (found == peers_.end() || !found->second.state.present) return;
  arrived_.push_back({from, found->second.state.peerClass, std::move(frame)});
  uint64_t one = 1;
  (void)write(wakeFd_, &one, sizeof one);
}

void MemoryBus::deliverShared(int from, BusFrame frame) {
  if (follows(from)) deliver(from, std::move(frame));
}

bool MemoryBus::publishShared(const BusFrame& frame) {
  published_.push_back(frame);
  return true;
}

void MemoryBus::followShared(int address, bool on) {
  if (on) {
    followed_.insert(address);
  } else {
    followed_.erase(address);
  }
}

void MemoryBus::drainWake() {
  uint64_t count = 0;
  while (read(wakeFd_, &count, sizeof count) > 0) {
  }
}

void MemoryBus::setOutage(bool on) {
  if (on) {
    outageSince_ = std::chrono::steady_clock::now();
  } else {
    outageSince_.reset();
  }
}

bool MemoryBus::service(bool) {
  drainWake();
  for (const auto& [address, frame] : std::exchange(held_, {})) handOn(address, frame);
  return true;
}

bool MemoryBus::pump(int timeoutMs) {
  if (arrived_.empty() && logonEvents_.empty()) {
    pollfd wake{wakeFd_, POLLIN, 0};
    (void)poll(&wake, 1, timeoutMs);
  }
  return service();
}

bool MemoryBus::send(int address, const BusFrame& frame) {
  if (peers_.find(address) == peers_.end()) return false;
  if (holdSends_) {
    held_.emplace_back(address, frame);
    return true;
  }
  return handOn(address, frame);
}

bool MemoryBus::handOn(int address, const BusFrame& frame) {
  auto found = peers_.find(address);
  if (found == peers_.end()) return false;
  if (found->second.state.present && found->second.handler) found->second.handler(address, frame);
  return true;
}

bool MemoryBus::sendControl(int address, ControlCode code, std::vector<BusItem> items) {
  auto found = peers_.find(address);
  if (found == peers_.end()) return false;
  if (code == ControlCode::Logon) found->second.state.weLoggedOn = true;
  if (code == ControlCode::Logoff) found->second.state.weLoggedOn = false;
  BusFrame frame;
  frame.flags = kFrameControl;
  frame.opcode = static_cast<int32_t>(code);
  frame.items = std::move(items);
  return send(address, frame);
}

const BusPeer* MemoryBus::peer(int address) const {
  auto found = peers_.find(address);
  return found == peers_.end() ? nullptr : &found->second.state;
}

int MemoryBus::findPeer(int peerClass) const {
  for (const auto& [address, peer] : peers_) {
    if (peer.state.present && peer.state.peerClass == peerClass) return address;
  }
  return 0;
}

std::vector<int> MemoryBus::presentPeers(int peerClass) const {
  std::vector<int> found;
  for (const auto& [address, peer] : peers_) {
    if (peer.state.present && peer.state.peerClass == peerClass) found.push_back(address);
  }
  return found;
}

std::vector<int> MemoryBus::clients() const {
  std::vector<int> found;
  for (const auto& [address, peer] : peers_) {
    if (peer.state.loggedOnToUs) found.push_back(address);
  }
  return found;
}

std::deque<BusMessage> MemoryBus::takeMessages() { return std::exchange(arrived_, {}); }

std::vector<LogonEvent> MemoryBus::takeLogonEvents() { return std::exchange(logonEvents_, {}); }

void attachMemoryBus(std::unique_ptr<MemoryBus> bus, zelqMsgPort& owner) {
  attachLink(std::move(bus), owner, kDefaultOutageLimitSeconds);
}

}  // namespace zup::testing
