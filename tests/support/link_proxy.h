// tests/support/link_proxy.h: a TCP relay on a free loopback port that a test can cut and restore, standing for a network link.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

namespace zup::testing {

// Relays every connection made to its port to 127.0.0.1:`targetPort`, on a thread of its own.
// cut() closes the relayed connections and turns new ones away (accepted and closed at once)
// until restore(): a network link that goes down and comes back, without touching either end.
// With `refuseV5`, a client whose MQTT CONNECT asks for protocol version 5 is answered as a broker
// that knows only 3.1.1 answers it (CONNACK "unacceptable protocol version") and is closed.
class LinkProxy {
 public:
  // Nothing when no port could be had.
  static std::unique_ptr<LinkProxy> start(int targetPort, bool refuseV5 = false);
  ~LinkProxy();
  LinkProxy(const LinkProxy&) = delete;
  LinkProxy& operator=(const LinkProxy&) = delete;

  int port() const { return port_; }
  void cut() { cut_ = true; }
  void restore() { cut_ = false; }

 private:
  struct Key {};

 public:
  LinkProxy(Key, int listener, int port, int targetPort, bool refuseV5);

 private:
  void relay();
  bool turnAway(int client) const;

  int listener_;
  int port_;
  int targetPort_;
  bool refuseV5_;
  std::atomic<bool> cut_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace zup::testing
