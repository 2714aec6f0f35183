// tests/support/memory_transport.h: an in-memory broker and its client sessions, the bus transport of tests.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/bus_connection.h"
#include "platform/bus_transport.h"

namespace zup::testing {

class MemoryTransport;

// A broker in this process: topics with MQTT wildcards (+, #), retained messages and wills. A
// message published reaches each subscriber's queue at once and waits there until that client's
// transport is serviced. A session can be cut, or the whole broker restarted, to make outages.
class MemoryBroker {
 public:
  MemoryBroker() = default;
  MemoryBroker(const MemoryBroker&) = delete;
  MemoryBroker& operator=(const MemoryBroker&) = delete;
  ~MemoryBroker();

  // A client session (not connected yet) with this MQTT client id and will topic.
  std::unique_ptr<MemoryTransport> client(std::string clientId, std::string willTopic);

  // The client's link is cut: what was queued for it is lost, its will fires, and it notices the
  // loss when next serviced (it may connect again at once).
  void cut(MemoryTransport& client);
  // The broker goes and comes back: every session is lost with what was queued, and the retained
  // messages too (no persistence); no will fires.
  void restart();
  // Messages published, in order (topic, payload), for tests that look at the wire.
  const std::vector<std::pair<std::string, std::string>>& published() const { return published_; }

 private:
  friend class MemoryTransport;
  void attach(MemoryTransport* client);
  void detach(MemoryTransport* client);
  void route(const std::string& topic, const std::string& payload, bool retain);
  void subscribed(MemoryTransport& client, const std::vector<std::string>& filters);

  std::vector<MemoryTransport*> sessions_;        // connected, in the order they connected
  std::vector<MemoryTransport*> clients_;         // every transport made here that still lives
  std::map<std::string, std::string> retained_;   // topic: payload
  std::vector<std::pair<std::string, std::string>> published_;
};

// One client's session on a MemoryBroker. Its descriptor (an eventfd) is readable while input waits.
class MemoryTransport : public BusTransport {
 public:
  MemoryTransport(MemoryBroker& broker, std::string clientId, std::string willTopic);
  ~MemoryTransport() override;
  MemoryTransport(const MemoryTransport&) = delete;
  MemoryTransport& operator=(const MemoryTransport&) = delete;

  bool connectWithin(Clock::time_point deadline) override;
  bool reconnect() override;
  bool accepted() const override { return connected_; }
  bool connected() const override { return connected_; }
  bool protocolV5() const override { return true; }
  const BrokerAddress& broker() const override { return address_; }

  bool subscribe(const std::vector<std::string>& filters) override;
  bool unsubscribe(const std::string& filter) override;
  // Whether the session holds this subscription.
  bool subscribed(std::string_view filter) const;
  bool publish(const std::string& topic, const std::string& payload, bool retain, int expirySeconds) override;

  void service(bool knownReadable, int maxPackets) override;
  void waitForInput(int timeoutMs) override;
  bool runUntil(const std::function<bool()>& done, Clock::time_point deadline) override;

  // What reaches this client is handed to its receiver at once, inside the sender's publish, not
  // when it is next serviced (a peer that lives in the test and answers as it is sent to).
  void receiveAtOnce(bool on) { atOnce_ = on; }
  // While on, what this client publishes waits (sendsPending) until it is next serviced, as what a
  // full socket could not take does.
  void holdSends(bool on) { holdSends_ = on; }

  int socket() const override { return connected_ ? wakeFd_ : -1; }
  bool sendsPending() const override { return !held_.empty(); }
  void setSendsWait(bool) override {}
  void close() override;

 private:
  friend class MemoryBroker;
  void enqueue(const std::string& topic, const std::string& payload);
  void lose();  // the session is gone (cut or restart): queued input with it

  MemoryBroker* broker_;  // nullptr once the broker has gone
  BrokerAddress address_{"memory", 0};
  std::string clientId_;
  std::string willTopic_;
  std::vector<std::string> filters_;
  std::deque<std::pair<std::string, std::string>> inbox_;
  bool connected_ = false;
  bool lost_ = false;  // cut by the broker, not noticed yet
  bool atOnce_ = false;
  bool holdSends_ = false;
  struct Held {
    std::string topic;
    std::string payload;
    bool retain;
  };
  std::vector<Held> held_;  // publishes held back, in order
  int wakeFd_ = -1;
};

// A connection of `ownClass` in namespace `instance` on `broker` (none when it could not sync), with
// its transport kept in view to cut it.
struct MemoryClient {
  MemoryTransport* transport = nullptr;
  std::unique_ptr<BusConnection> link;
};
MemoryClient joinMemoryBroker(MemoryBroker& broker, int ownClass, const std::string& instance);
// The same with the caller's options and identity (a segment, lanes, a lane's connection); a
// connection that announces no presence gets no will.
MemoryClient joinMemoryBroker(MemoryBroker& broker, int ownClass, const BusOptions& options,
                              const BusIdentity& identity);

// Whether `topic` matches the subscription `filter` ("+" one level, "#" the rest).
bool topicMatches(std::string_view filter, std::string_view topic);

}  // namespace zup::testing
