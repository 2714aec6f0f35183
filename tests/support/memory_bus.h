// tests/support/memory_bus.h: an in-memory bus in place of the broker: the process's link, with peers that live in the test.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bus_connection.h"
#include "platform/bus_endpoint.h"
#include "platform/msg_port.h"
#include "tests/support/memory_transport.h"

namespace zup::testing {

// The process's link to a bus that holds only in-memory peers: the bus's own presence directory
// and delivery (BusConnection) over an in-memory broker (MemoryTransport), so everything above the
// transport is the real thing. What the process sends reaches a peer's handler at once; what a peer
// sends (deliver) waits to be read, and the descriptor that socket() gives turns readable
// meanwhile, so the event loop wakes as it would for a socket. Peers confirm what they read, as
// the bus's peers do, and announce no heartbeat, so they are never timed out.
class MemoryBus : public BusEndpoint {
 public:
  // What a peer does with a frame the process sent it (data or control): `self` is the peer's
  // address, as deliver takes it.
  using Handler = std::function<void(int self, const BusFrame& frame)>;

  MemoryBus();
  ~MemoryBus() override;
  MemoryBus(const MemoryBus&) = delete;
  MemoryBus& operator=(const MemoryBus&) = delete;

  // A peer of `peerClass` announcing `features` is present from now on; gives its address.
  int addPeer(int peerClass, uint32_t features, Handler handler);
  // The peer's presence goes, as when its process is killed (a log-on it had made ends).
  void removePeer(int address);
  // A data frame from the peer at `from` arrives for the process.
  void deliver(int from, BusFrame frame);
  // A frame the peer at `from` publishes on its shared topic: it arrives only while the process
  // follows that peer.
  void deliverShared(int from, BusFrame frame);
  // What the process published on its own shared topic, in order.
  const std::vector<BusFrame>& published() const;
  // Whether the process follows the shared topic of the peer at `address` (is subscribed to it).
  bool follows(int address) const;
  // While on, what the process sends waits (sendsPending) until the next service hands it on, as
  // sends wait that a full socket could not take.
  void holdSends(bool on) { process_.transport->holdSends(on); }
  // An outage begins now, or ends, with the link up (as while a peer logged on to is away).
  void setOutage(bool on);

  bool connected() const override { return link_->connected(); }
  const BrokerAddress& broker() const override { return link_->broker(); }
  bool linkDown() const override { return link_->linkDown(); }
  std::optional<std::chrono::steady_clock::time_point> outageSince() const override {
    return outageSince_ ? outageSince_ : link_->outageSince();
  }
  void endOutage() override {
    outageSince_.reset();
    link_->endOutage();
  }
  unsigned reconnects() const override { return link_->reconnects(); }
  int socket() const override { return link_->socket(); }
  const std::string& clientId() const override { return link_->clientId(); }
  void announceFeatures(uint32_t bits) override { link_->announceFeatures(bits); }

  bool service(bool knownReadable = false) override { return link_->service(knownReadable); }
  bool pump(int timeoutMs) override { return link_->pump(timeoutMs); }
  bool send(int address, const BusFrame& frame) override { return link_->send(address, frame); }
  bool sendControl(int address, ControlCode code, std::vector<BusItem> items = {}) override {
    return link_->sendControl(address, code, std::move(items));
  }
  bool publishShared(const BusFrame& frame) override { return link_->publishShared(frame); }
  void followShared(int address, bool on) override { link_->followShared(address, on); }

  const BusPeer* peer(int address) const override { return link_->peer(address); }
  int findPeer(int peerClass) const override { return link_->findPeer(peerClass); }
  std::vector<int> presentPeers(int peerClass) const override { return link_->presentPeers(peerClass); }
  std::vector<int> clients() const override { return link_->clients(); }
  std::deque<BusMessage> takeMessages() override { return link_->takeMessages(); }
  std::vector<LogonEvent> takeLogonEvents() override { return link_->takeLogonEvents(); }

  uint64_t oversizedSent() const override { return link_->oversizedSent(); }
  uint64_t oversizedReceived() const override { return link_->oversizedReceived(); }
  uint64_t lostToPeers() const override { return link_->lostToPeers(); }
  uint64_t lostFromPeers() const override { return link_->lostFromPeers(); }
  bool confirm(int address, std::chrono::milliseconds budget) override { return link_->confirm(address, budget); }
  void markReporting(int address) override { link_->markReporting(address); }
  uint64_t forgedAcks() const override { return link_->forgedAcks(); }
  bool sendsPending() const override { return link_->sendsPending(); }
  void setSendsWait(bool on) override { link_->setSendsWait(on); }
  void hold(int address) override { link_->hold(address); }
  void release(int address) override { link_->release(address); }

 private:
  struct Peer;

  void peerReceived(Peer& peer, std::string_view payload);
  void confirmTo(Peer& peer);

  MemoryBroker broker_;
  MemoryClient process_;        // the process's transport and link
  BusConnection* link_ = nullptr;
  mutable std::vector<BusFrame> published_;  // filled from the broker's record by published()
  std::optional<std::chrono::steady_clock::time_point> outageSince_;  // one the test began (setOutage)
  std::map<int, std::unique_ptr<Peer>> peers_;  // by the process's address for them
};

// Makes `bus` the process's link to the bus, with `owner` as the port that holds it; the link
// goes with resetBus() or zelqClose(), as a connection does.
void attachMemoryBus(std::unique_ptr<MemoryBus> bus, zelqMsgPort& owner);

}  // namespace zup::testing
