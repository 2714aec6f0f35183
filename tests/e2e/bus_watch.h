// tests/e2e/bus_watch.h: what end-to-end tests of several brokers share: the shipped leaf configuration for a test's hub, and a plain client that records every topic.
#pragma once

#include <mosquitto.h>

#include <mutex>
#include <string>
#include <vector>

namespace zup::testing {

// conf/zelq-leaf.conf.example with its address pointed at 127.0.0.1:`hubPort` and the segment
// leaf1 (in every line) replaced by `segment`; empty when the file has no address line.
std::string leafConfig(int hubPort, const std::string& segment);

// A plain MQTT client on its own thread that records the topic of everything under zelq/.
class Sniffer {
 public:
  explicit Sniffer(int port);
  ~Sniffer();
  Sniffer(const Sniffer&) = delete;
  Sniffer& operator=(const Sniffer&) = delete;

  std::vector<std::string> topics() const;
  bool saw(const std::string& topic) const;

 private:
  mosquitto* m_;
  mutable std::mutex mutex_;
  std::vector<std::string> topics_;
};

}  // namespace zup::testing
