// tests/support/bus_attacker.cpp: role connections and the raw MQTT client of the attack tests.
#include "tests/support/bus_attacker.h"

#include <utility>

#include "tests/support/child_process.h"
#include "tests/support/secure_bus.h"

namespace zup::testing {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string passwordOf(const std::string& user) {
  std::string text = readTextFile(testPki()->passwordFile(user));
  return text.substr(0, text.find('\n'));
}

std::unique_ptr<BusConnection> connectAs(const PrivateBroker& broker, const std::string& instance, int ownClass,
                                         std::string user) {
  if (user.empty()) user = roleUser(ownClass);
  BusOptions options{.broker = *parseBrokerAddress(broker.address()), .instance = instance};
  options.security.username = user;
  options.security.password = passwordOf(user);
  options.security.caFile = testPki()->caFile;
  return BusConnection::open(options, ownClass, 3000ms);
}

RawClient::RawClient(const PrivateBroker& broker, const std::string& user, const std::string& clientId,
                     const std::optional<std::string>& password)
    : m_(mosquitto_new(clientId.c_str(), true, this)), user_(user) {
  mosquitto_username_pw_set(m_, user.c_str(), password.value_or(passwordOf(user)).c_str());
  mosquitto_tls_set(m_, testPki()->caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
  mosquitto_connect_callback_set(m_, [](mosquitto*, void* self, int rc) { static_cast<RawClient*>(self)->connack_ = rc; });
  mosquitto_message_callback_set(m_, [](mosquitto*, void* self, const mosquitto_message* message) {
    static_cast<RawClient*>(self)->received_.emplace_back(message->topic);
  });
  if (mosquitto_connect(m_, "127.0.0.1", broker.port(), 30) == MOSQ_ERR_SUCCESS) pumpFor(0ms, true);
}

RawClient::~RawClient() {
  mosquitto_disconnect(m_);
  mosquitto_destroy(m_);
}

void RawClient::publish(const std::string& topic, const std::string& payload, bool retain) {
  mosquitto_publish(m_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 0, retain);
  mosquitto_loop(m_, 0, 1);
}

void RawClient::subscribe(const std::string& filter) { mosquitto_subscribe(m_, nullptr, filter.c_str(), 0); }

void RawClient::pumpFor(std::chrono::milliseconds span, bool untilConnack) {
  Clock::time_point end = Clock::now() + (untilConnack ? 3000ms : span);
  while (Clock::now() < end && !(untilConnack && connack_ >= 0)) mosquitto_loop(m_, 10, 1);
}

BusFrame dataFrame(int opcode) {
  BusFrame frame;
  frame.opcode = opcode;
  return frame;
}

std::string frameBytes(int opcode, bool control, std::vector<BusItem> items) {
  BusFrame frame;
  frame.opcode = opcode;
  frame.flags = control ? kFrameControl : 0;
  frame.items = std::move(items);
  return encodeFrame(frame);
}

std::string presenceBytes(int peerClass) {
  return frameBytes(static_cast<int>(ControlCode::Presence), true, {BusItem::integer(peerClass), BusItem::integer(1)});
}

std::vector<int> opcodesWithin(BusConnection& link, std::chrono::milliseconds span) {
  std::vector<int> opcodes;
  Clock::time_point end = Clock::now() + span;
  while (Clock::now() < end) {
    link.pump(10);
    for (const BusMessage& m : link.takeMessages()) opcodes.push_back(m.frame.opcode);
  }
  return opcodes;
}

}  // namespace zup::testing
