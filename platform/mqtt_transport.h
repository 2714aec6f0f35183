// platform/mqtt_transport.h: the bus transport over MQTT (libmosquitto): session, TLS, will, publish and subscribe.
#pragma once

#include <memory>
#include <string>

#include "platform/bus_security.h"
#include "platform/bus_transport.h"

struct mosquitto;
struct mosquitto_message;

namespace zup {

// Who the session is and where it goes.
struct MqttSession {
  std::string clientId;   // the MQTT client id
  std::string willTopic;  // cleared (empty, retained) by the broker when the session is lost; empty: no will
  BrokerAddress broker;
  BusSecurity security;
};

// One libmosquitto client, used from this thread only (no background thread): service() reads
// when the socket is readable, and every publish writes at once.
class MqttTransport : public BusTransport {
 public:
  explicit MqttTransport(MqttSession session);
  ~MqttTransport() override;
  MqttTransport(const MqttTransport&) = delete;
  MqttTransport& operator=(const MqttTransport&) = delete;

  bool connectWithin(Clock::time_point deadline) override;
  bool reconnect() override;
  bool accepted() const override { return connackSeen_; }
  bool connected() const override { return connected_; }
  bool protocolV5() const override { return protocolV5_; }
  const BrokerAddress& broker() const override { return session_.broker; }

  bool subscribe(const std::vector<std::string>& filters) override;
  bool unsubscribe(const std::string& filter) override;
  bool publish(const std::string& topic, const std::string& payload, bool retain, int expirySeconds) override;

  void service(bool knownReadable, int maxPackets) override;
  void waitForInput(int timeoutMs) override;
  bool runUntil(const std::function<bool()>& done, Clock::time_point deadline) override;

  int socket() const override;
  bool sendsPending() const override;
  void setSendsWait(bool on) override { sendsWait_ = on; }

  void close() override;

 private:
  bool tryConnect(bool v5, Clock::time_point deadline);
  void flush();

  static void onConnect(mosquitto*, void* self, int rc);
  static void onDisconnect(mosquitto*, void* self, int rc);
  static void onMessage(mosquitto*, void* self, const mosquitto_message* message);

  struct MosquittoDeleter {
    void operator()(mosquitto* m) const;
  };

  MqttSession session_;
  std::unique_ptr<mosquitto, MosquittoDeleter> mosq_;
  bool connected_ = false;
  bool connackSeen_ = false;
  bool sendsWait_ = true;
  bool protocolV5_ = true;
  bool refused_ = false;  // the broker answered the CONNECT with a refusal
  int refusal_ = 0;
};

}  // namespace zup
