// tests/e2e/bus_watch.cpp: the leaf configuration of a test's hub, and the topic recorder.
#include "tests/e2e/bus_watch.h"

#include "tests/support/child_process.h"

namespace zup::testing {

std::string leafConfig(int hubPort, const std::string& segment) {
  std::string text = readTextFile(sourceFile("conf/zelq-leaf.conf.example"));
  const size_t at = text.find("\naddress ");
  if (at == std::string::npos) return "";
  const size_t end = text.find('\n', at + 1);
  text.replace(at + 1, end - at - 1, "address 127.0.0.1:" + std::to_string(hubPort));
  for (size_t leaf = text.find("leaf1"); leaf != std::string::npos; leaf = text.find("leaf1", leaf + segment.size())) {
    text.replace(leaf, 5, segment);
  }
  return text;
}

Sniffer::Sniffer(int port) : m_(mosquitto_new(nullptr, true, this)) {
  mosquitto_message_callback_set(m_, [](mosquitto*, void* self, const mosquitto_message* message) {
    auto* sniffer = static_cast<Sniffer*>(self);
    std::lock_guard<std::mutex> lock(sniffer->mutex_);
    sniffer->topics_.emplace_back(message->topic);
  });
  mosquitto_connect_callback_set(m_, [](mosquitto* m, void*, int) { mosquitto_subscribe(m, nullptr, "zelq/#", 0); });
  mosquitto_connect(m_, "127.0.0.1", port, 5);
  mosquitto_loop_start(m_);
}

Sniffer::~Sniffer() {
  mosquitto_disconnect(m_);
  mosquitto_loop_stop(m_, true);
  mosquitto_destroy(m_);
}

std::vector<std::string> Sniffer::topics() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return topics_;
}

bool Sniffer::saw(const std::string& topic) const {
  for (const std::string& seen : topics()) {
    if (seen == topic) return true;
  }
  return false;
}

}  // namespace zup::testing
