// platform/bus_endpoint.h: what the message port needs of its link to the bus, so that tests can put an in-memory bus in its place.
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bus_frame.h"
#include "platform/bus_options.h"

namespace zup {

struct BusMessage;
struct BusPeer;
struct LogonEvent;

// The process's one link to the bus, as the port (platform/bus_process.cpp, bus_requests.cpp,
// msg_port.cpp) uses it: BusConnection, over MQTT in the programs and over an in-memory broker in
// unit tests (tests/support/memory_bus.h). Used from one thread.
// Each operation is the one of BusConnection of that name, which documents it.
class BusEndpoint {
 public:
  virtual ~BusEndpoint() = default;

  virtual bool connected() const = 0;
  virtual const BrokerAddress& broker() const = 0;
  virtual bool linkDown() const = 0;
  virtual std::optional<std::chrono::steady_clock::time_point> outageSince() const = 0;
  virtual void endOutage() = 0;
  virtual unsigned reconnects() const = 0;
  // The descriptor that turns readable when something waits to be read; -1 while there is none.
  virtual int socket() const = 0;
  virtual const std::string& clientId() const = 0;
  virtual void announceFeatures(uint32_t bits) = 0;

  virtual bool service(bool knownReadable = false) = 0;
  virtual bool pump(int timeoutMs) = 0;
  virtual bool send(int address, const BusFrame& frame) = 0;
  virtual bool sendControl(int address, ControlCode code, std::vector<BusItem> items = {}) = 0;
  virtual bool publishShared(const BusFrame& frame) = 0;
  virtual void followShared(int address, bool on) = 0;

  virtual const BusPeer* peer(int address) const = 0;
  virtual int findPeer(int peerClass) const = 0;
  virtual std::vector<int> presentPeers(int peerClass) const = 0;
  virtual std::vector<int> clients() const = 0;
  virtual std::deque<BusMessage> takeMessages() = 0;
  virtual std::vector<LogonEvent> takeLogonEvents() = 0;

  virtual uint64_t oversizedSent() const = 0;
  virtual uint64_t oversizedReceived() const = 0;
  virtual uint64_t lostToPeers() const = 0;
  virtual uint64_t lostFromPeers() const = 0;
  virtual bool confirm(int address, std::chrono::milliseconds budget) = 0;
  virtual void markReporting(int address) = 0;
  virtual uint64_t forgedAcks() const = 0;
  virtual bool sendsPending() const = 0;
  virtual void setSendsWait(bool on) = 0;
  virtual void hold(int address) = 0;
  virtual void release(int address) = 0;
};

}  // namespace zup
