// tests/support/link_proxy.h: a TCP relay on a free loopback port that a test can cut and restore, standing for a network link.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

namespace zup::testing {

// Relays every connection made to its port to 127.0.0.1:`targetPort`, on a thread of its own.
// cut() closes the relayed connections and turns new ones away (accepted and closed at once)
// until restore(): a network link that goes down and comes back, without touching either end.
class LinkProxy {
 public:
  static std::unique_ptr<LinkProxy> start(int targetPort);  // nothing when no port could be had
  ~LinkProxy();
  LinkProxy(const LinkProxy&) = delete;
  LinkProxy& operator=(const LinkProxy&) = delete;

  int port() const { return port_; }
  void cut() { cut_ = true; }
  void restore() { cut_ = false; }

 private:
  struct Key {};

 public:
  LinkProxy(Key, int listener, int port, int targetPort);

 private:
  void relay();

  int listener_;
  int port_;
  int targetPort_;
  std::atomic<bool> cut_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace zup::testing
