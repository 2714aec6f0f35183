// tests/support/memory_bus.h: an in-memory bus in place of the broker: the process's link, with peers that live in the test.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/bus_connection.h"
#include "platform/bus_endpoint.h"
#include "platform/msg_port.h"

namespace zup::testing {

// The process's link to a bus that holds only in-memory peers. What the process sends reaches a
// peer's handler at once; what a peer sends (deliver) waits to be read, and the descriptor that
// socket() gives turns readable meanwhile, so the event loop wakes as it would for a socket. The
// link never goes down and every send is confirmed; the test may hold sends back and begin an
// outage (the link up, as while a peer logged on to is away).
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
  // While on, what the process sends waits (sendsPending) until the next service hands it on, as
  // sends wait that a full socket could not take.
  void holdSends(bool on) { holdSends_ = on; }
  // An outage begins now, or ends.
  void setOutage(bool on);
  // A frame the peer at `from` publishes on its shared topic: it arrives only while the process
  // follows that peer.
  void deliverShared(int from, BusFrame frame);
  // What the process published on its own shared topic, in order.
  const std::vector<BusFrame>& published() const { return published_; }
  bool follows(int address) const { return followed_.count(address) != 0; }

  bool connected() const override { return true; }
  const BrokerAddress& broker() const override { return broker_; }
  bool linkDown() const override { return false; }
  std::optional<std::chrono::steady_clock::time_point> outageSince() const override { return outageSince_; }
  void endOutage() override { outageSince_.reset(); }
  unsigned reconnects() const override { return 0; }
  int socket() const override { return wakeFd_; }
  const std::string& clientId() const override { return clientId_; }
  void announceFeatures(uint32_t) override {}

  bool service(bool knownReadable = false) override;
  bool pump(int timeoutMs) override;
  bool send(int address, const BusFrame& frame) override;
  bool sendControl(int address, ControlCode code, std::vector<BusItem> items = {}) override;
  bool publishShared(const BusFrame& frame) override;
  void followShared(int address, bool on) override;

  const BusPeer* peer(int address) const override;
  int findPeer(int peerClass) const override;
  std::vector<int> presentPeers(int peerClass) const override;
  std::vector<int> clients() const override;
  std::deque<BusMessage> takeMessages() override;
  std::vector<LogonEvent> takeLogonEvents() override;

  uint64_t oversizedSent() const override { return 0; }
  uint64_t oversizedReceived() const override { return 0; }
  uint64_t lostToPeers() const override { return 0; }
  uint64_t lostFromPeers() const override { return 0; }
  bool confirm(int, std::chrono::milliseconds) override { return true; }
  void markReporting(int) override {}
  uint64_t forgedAcks() const override { return 0; }
  // Every send is delivered at once unless held back, and nothing is confirmed, so holding is moot.
  bool sendsPending() const override { return !held_.empty(); }
  void setSendsWait(bool) override {}
  void hold(int) override {}
  void release(int) override {}

 private:
  struct Peer {
    BusPeer state;
    Handler handler;
  };

  void drainWake();
  bool handOn(int address, const BusFrame& frame);

  BrokerAddress broker_;
  std::string clientId_ = "-/memory-bus";
  int wakeFd_ = -1;
  int lastAddress_ = 0;
  std::map<int, Peer> peers_;  // by address, in the order they came
  std::deque<BusMessage> arrived_;
  std::vector<LogonEvent> logonEvents_;
  bool holdSends_ = false;
  std::vector<std::pair<int, BusFrame>> held_;  // sends held back, in order
  std::optional<std::chrono::steady_clock::time_point> outageSince_;
  std::vector<BusFrame> published_;
  std::set<int> followed_;
};

// Makes `bus` the process's link to the bus, with `owner` as the port that holds it; the link
// goes with resetBus() or zelqClose(), as a connection does.
void attachMemoryBus(std::unique_ptr<MemoryBus> bus, zelqMsgPort& owner);

}  // namespace zup::testing
