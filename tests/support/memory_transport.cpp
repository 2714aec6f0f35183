// tests/support/memory_transport.cpp: the in-memory broker: routing by topic filter, retained messages, wills, cuts and restarts.
#include "tests/support/memory_transport.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace zup::testing {

namespace {

void erase(std::vector<MemoryTransport*>& list, MemoryTransport* client) {
  list.erase(std::remove(list.begin(), list.end(), client), list.end());
}

}  // namespace

bool topicMatches(std::string_view filter, std::string_view topic) {
  while (true) {
    const size_t filterEnd = filter.find('/');
    const std::string_view level = filter.substr(0, filterEnd);
    if (level == "#") return true;
    const size_t topicEnd = topic.find('/');
    if (level != "+" && level != topic.substr(0, topicEnd)) return false;
    if (filterEnd == std::string_view::npos || topicEnd == std::string_view::npos) {
      return filterEnd == std::string_view::npos && topicEnd == std::string_view::npos;
    }
    filter.remove_prefix(filterEnd + 1);
    topic.remove_prefix(topicEnd + 1);
  }
}

MemoryClient joinMemoryBroker(MemoryBroker& broker, int ownClass, const std::string& instance) {
  return joinMemoryBroker(broker, ownClass, BusOptions{.broker = {"memory", 0}, .instance = instance},
                          makeIdentity(ownClass, ""));
}

MemoryClient joinMemoryBroker(MemoryBroker& broker, int ownClass, const BusOptions& options,
                              const BusIdentity& identity) {
  std::unique_ptr<MemoryTransport> transport = broker.client(
      identity.clientId, options.announces ? presenceTopic(options.instance, ownClass, identity.key()) : std::string());
  MemoryClient client{transport.get(), nullptr};
  client.link = BusConnection::open(std::move(transport), identity, options, ownClass);
  return client;
}

// The broker ---

MemoryBroker::~MemoryBroker() {
  for (MemoryTransport* client : clients_) {
    client->lose();
    client->broker_ = nullptr;
  }
}

std::unique_ptr<MemoryTransport> MemoryBroker::client(std::string clientId, std::string willTopic) {
  auto made = std::make_unique<MemoryTransport>(*this, std::move(clientId), std::move(willTopic));
  clients_.push_back(made.get());
  return made;
}

void MemoryBroker::attach(MemoryTransport* client) {
  // A second session with the same client id pushes the first one off, as a broker does.
  for (MemoryTransport* other : std::vector<MemoryTransport*>(sessions_)) {
    if (other != client && other->clientId_ == client->clientId_) cut(*other);
  }
  if (std::find(sessions_.begin(), sessions_.end(), client) == sessions_.end()) sessions_.push_back(client);
}

void MemoryBroker::detach(MemoryTransport* client) { erase(sessions_, client); }

void MemoryBroker::cut(MemoryTransport& client) {
  if (std::find(sessions_.begin(), sessions_.end(), &client) == sessions_.end()) return;
  detach(&client);
  client.lose();
  if (!client.willTopic_.empty()) route(client.willTopic_, std::string(), true);
}

void MemoryBroker::restart() {
  for (MemoryTransport* client : std::exchange(sessions_, {})) client->lose();
  retained_.clear();
}

void MemoryBroker::route(const std::string& topic, const std::string& payload, bool retain) {
  published_.emplace_back(topic, payload);
  if (retain && payload.empty()) retained_.erase(topic);
  if (retain && !payload.empty()) retained_[topic] = payload;
  for (MemoryTransport* client : std::vector<MemoryTransport*>(sessions_)) {
    for (const std::string& filter : client->filters_) {
      if (!topicMatches(filter, topic)) continue;
      client->enqueue(topic, payload);
      break;
    }
  }
}

void MemoryBroker::subscribed(MemoryTransport& client, const std::vector<std::string>& filters) {
  for (const auto& [topic, payload] : retained_) {
    for (const std::string& filter : filters) {
      if (!topicMatches(filter, topic)) continue;
      client.enqueue(topic, payload);
      break;
    }
  }
}

// A session ---

MemoryTransport::MemoryTransport(MemoryBroker& broker, std::string clientId, std::string willTopic)
    : broker_(&broker),
      clientId_(std::move(clientId)),
      willTopic_(std::move(willTopic)),
      wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

MemoryTransport::~MemoryTransport() {
  if (broker_ != nullptr) {
    broker_->detach(this);
    erase(broker_->clients_, this);
  }
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool MemoryTransport::connectWithin(Clock::time_point) { return reconnect(); }

bool MemoryTransport::reconnect() {
  if (broker_ == nullptr) return false;
  filters_.clear();
  inbox_.clear();
  lost_ = false;
  connected_ = true;
  broker_->attach(this);
  return true;
}

bool MemoryTransport::subscribe(const std::vector<std::string>& filters) {
  if (!connected_ || lost_) return connected_;
  filters_.insert(filters_.end(), filters.begin(), filters.end());
  broker_->subscribed(*this, filters);
  return true;
}

bool MemoryTransport::unsubscribe(const std::string& filter) {
  filters_.erase(std::remove(filters_.begin(), filters_.end(), filter), filters_.end());
  return connected_;
}

bool MemoryTransport::subscribed(std::string_view filter) const {
  return std::find(filters_.begin(), filters_.end(), filter) != filters_.end();
}

// Sent while the cut is not noticed yet: gone, as into a dead socket.
bool MemoryTransport::publish(const std::string& topic, const std::string& payload, bool retain, int) {
  if (!connected_) return false;
  if (holdSends_) {
    held_.push_back({topic, payload, retain});
  } else if (!lost_) {
    broker_->route(topic, payload, retain);
  }
  return true;
}

void MemoryTransport::enqueue(const std::string& topic, const std::string& payload) {
  if (atOnce_) {
    received(topic, payload);
    return;
  }
  inbox_.emplace_back(topic, payload);
  uint64_t one = 1;
  (void)::write(wakeFd_, &one, sizeof one);
}

void MemoryTransport::lose() {
  lost_ = true;
  held_.clear();
  filters_.clear();
  inbox_.clear();
}

void MemoryTransport::service(bool knownReadable, int maxPackets) {
  if (lost_) {
    lost_ = false;
    connected_ = false;
    held_.clear();
  }
  if (!holdSends_) {
    for (const Held& send : std::exchange(held_, {})) broker_->route(send.topic, send.payload, send.retain);
  }
  for (int i = 0; connected_ && !inbox_.empty() && i < (knownReadable ? 1 : maxPackets); ++i) {
    auto [topic, payload] = std::move(inbox_.front());
    inbox_.pop_front();
    received(topic, payload);
  }
  if (inbox_.empty()) {
    uint64_t count = 0;
    while (::read(wakeFd_, &count, sizeof count) > 0) {
    }
  }
}

void MemoryTransport::waitForInput(int timeoutMs) {
  if (!inbox_.empty() || lost_) return;
  pollfd wake{wakeFd_, POLLIN, 0};
  (void)poll(&wake, 1, timeoutMs);
}

bool MemoryTransport::runUntil(const std::function<bool()>& done, Clock::time_point deadline) {
  while (!done()) {
    if (!connected_ || Clock::now() >= deadline) return false;
    service(false, 1);
    if (inbox_.empty() && !done()) waitForInput(1);
  }
  return true;
}

void MemoryTransport::close() {
  if (broker_ != nullptr) broker_->detach(this);
  connected_ = false;
  lost_ = false;
}

}  // namespace zup::testing
