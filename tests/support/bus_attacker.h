// tests/support/bus_attacker.h: what the attack tests use against a production broker: programs' connections with a role's credentials, and a raw MQTT client of the attacker's own.
#pragma once

#include <mosquitto.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bus_connection.h"
#include "tests/support/private_broker.h"

namespace zup::testing {

// The test password of `user` (tests/support/secure_bus.h).
std::string passwordOf(const std::string& user);

// A program's connection to `broker` in `instance` with the credentials of `user` (by default the
// role's of `ownClass`) and the test CA, announcing `ownClass`.
std::unique_ptr<BusConnection> connectAs(const PrivateBroker& broker, const std::string& instance, int ownClass,
                                         std::string user = "");

// An attacker speaking MQTT 3.1.1 itself over TLS, with the credentials of `user` and the client id
// of its choice.
class RawClient {
 public:
  // `password` in place of the user's test password when given.
  RawClient(const PrivateBroker& broker, const std::string& user, const std::string& clientId,
            const std::optional<std::string>& password = std::nullopt);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connack_ == 0; }
  int connack() const { return connack_; }  // the CONNACK's return code, -1 before one came
  const std::string& user() const { return user_; }
  void publish(const std::string& topic, const std::string& payload, bool retain = false);
  void subscribe(const std::string& filter);
  // Drives the client for `span` (or until CONNACK when `untilConnack`).
  void pumpFor(std::chrono::milliseconds span, bool untilConnack = false);
  // The topics of the messages received so far.
  const std::vector<std::string>& received() const { return received_; }

 private:
  mosquitto* m_;
  std::string user_;
  int connack_ = -1;
  std::vector<std::string> received_;
};

// A data frame of `opcode` without items.
BusFrame dataFrame(int opcode);
// The encoded frame of `opcode` (a control frame when `control`) with `items`.
std::string frameBytes(int opcode, bool control = false, std::vector<BusItem> items = {});
// The encoded presence frame of `peerClass` (no features, no beats).
std::string presenceBytes(int peerClass);
// The data messages `link` receives within `span`, as opcodes.
std::vector<int> opcodesWithin(BusConnection& link, std::chrono::milliseconds span);

}  // namespace zup::testing
