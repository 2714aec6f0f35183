// tests/support/memory_bus.cpp: the in-memory bus: the process's real link over an in-memory broker, and peers that answer at once.
#include "tests/support/memory_bus.h"

#include <unistd.h>

#include <cstdint>
#include <utility>

#include "platform/bus_delivery.h"
#include "platform/bus_port.h"

namespace zup::testing {

namespace {

constexpr const char* kInstance = "memory";

BusFrame controlFrame(ControlCode code, std::vector<BusItem> items) {
  BusFrame frame;
  frame.flags = kFrameControl;
  frame.opcode = static_cast<int32_t>(code);
  frame.items = std::move(items);
  return frame;
}

}  // namespace

// A peer: its own session on the broker, its inbox and presence, and what it read of the process.
struct MemoryBus::Peer {
  std::unique_ptr<MemoryTransport> transport;
  BusIdentity identity;
  int address = 0;      // the process's address for it
  Handler handler;
  uint32_t read = 0;    // the last sequence number read from the process
  uint32_t readSinceAck = 0;
  uint32_t sent = 0;    // the last sequence number given to a frame for the process
};

MemoryBus::MemoryBus() : process_(joinMemoryBroker(broker_, kClassZup, kInstance)), link_(process_.link.get()) {}

MemoryBus::~MemoryBus() = default;

int MemoryBus::addPeer(int peerClass, uint32_t features, Handler handler) {
  auto peer = std::make_unique<Peer>();
  peer->identity = makeIdentity(peerClass, "");
  const std::string presence = presenceTopic(kInstance, peerClass, peer->identity.key());
  peer->transport = broker_.client(peer->identity.clientId, presence);
  peer->handler = std::move(handler);
  Peer& made = *peer;
  peer->transport->setReceiver([this, &made](std::string_view, std::string_view payload) { peerReceived(made, payload); });
  peer->transport->receiveAtOnce(true);
  peer->transport->connectWithin({});
  peer->transport->subscribe({inboxFilter(kInstance, peer->identity.key())});
  // Class, pid and feature bits, and no heartbeat period: a peer that is never timed out.
  const BusFrame announce = controlFrame(
      ControlCode::Presence, {BusItem::integer(peerClass), BusItem::integer(static_cast<int32_t>(getpid())),
                              BusItem::integer(static_cast<int32_t>(features))});
  peer->transport->publish(presence, encodeFrame(announce), true, 0);
  link_->service();  // reads the presence: the peer has its address
  peer->address = link_->addressOf(peer->identity.key());
  const int address = peer->address;
  peers_[address] = std::move(peer);
  return address;
}

void MemoryBus::removePeer(int address) {
  auto found = peers_.find(address);
  if (found != peers_.end()) broker_.cut(*found->second->transport);
}

void MemoryBus::deliver(int from, BusFrame frame) {
  auto found = peers_.find(from);
  if (found == peers_.end()) return;
  Peer& peer = *found->second;
  frame.sequence = ++peer.sent;
  peer.transport->publish(inboxTopic(kInstance, link_->clientId(), peer.identity.key()), encodeFrame(frame), false, 0);
}

void MemoryBus::setOutage(bool on) {
  if (on) {
    outageSince_ = std::chrono::steady_clock::now();
  } else {
    outageSince_.reset();
  }
}

void MemoryBus::deliverShared(int from, BusFrame frame) {
  auto found = peers_.find(from);
  if (found == peers_.end()) return;
  frame.sequence = 0;
  found->second->transport->publish(sharedTopic(kInstance, found->second->identity.key()), encodeFrame(frame), false, 0);
}

const std::vector<BusFrame>& MemoryBus::published() const {
  const std::string shared = sharedTopic(kInstance, link_->clientId());
  published_.clear();
  for (const auto& [topic, payload] : broker_.published()) {
    std::optional<BusFrame> frame = topic == shared ? decodeFrame(payload) : std::nullopt;
    if (frame) published_.push_back(std::move(*frame));
  }
  return published_;
}

bool MemoryBus::follows(int address) const {
  auto found = peers_.find(address);
  return found != peers_.end() && process_.transport->subscribed(sharedTopic(kInstance, found->second->identity.key()));
}

// A frame from the process: confirmed as the bus's peers confirm (every kAckEvery, and when
// asked), then handed to the peer's handler.
void MemoryBus::peerReceived(Peer& peer, std::string_view payload) {
  std::optional<BusFrame> frame = decodeFrame(payload);
  if (!frame) return;
  if (frame->isControl() && frame->opcode == static_cast<int32_t>(ControlCode::AckRequest)) confirmTo(peer);
  if (!frame->isControl()) {
    if (frame->sequence != 0 && frame->sequence <= peer.read) return;  // read already
    peer.read = std::max(peer.read, frame->sequence);
    if (++peer.readSinceAck >= Delivery::kAckEvery) confirmTo(peer);
  }
  if (peer.handler) peer.handler(peer.address, *frame);
}

void MemoryBus::confirmTo(Peer& peer) {
  peer.readSinceAck = 0;
  const BusFrame ack = controlFrame(ControlCode::Ack, {BusItem::integer(static_cast<int32_t>(peer.read)), BusItem::integer(0)});
  peer.transport->publish(inboxTopic(kInstance, link_->clientId(), peer.identity.key()), encodeFrame(ack), false, 0);
}

void attachMemoryBus(std::unique_ptr<MemoryBus> bus, zelqMsgPort& owner) {
  attachLink(std::move(bus), owner, kDefaultOutageLimitSeconds);
}

}  // namespace zup::testing
