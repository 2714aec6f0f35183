// platform/bus_transport.h: the session with the broker (connect, publish, subscribe, its socket), behind one interface.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bus_options.h"

namespace zup {

// The lowest layer of the bus: one session with one broker, under one client id and with one will
// (an empty retained message on the will topic, sent by the broker when the session is lost). It
// knows topics and payloads, nothing of frames, peers or sequence numbers. MqttTransport
// (platform/mqtt_transport.h) is the one the programs use; tests put an in-memory broker here.
// Used from one thread; nothing runs in the background: the owner drives it with service().
class BusTransport {
 public:
  using Clock = std::chrono::steady_clock;
  // What arrived on a subscribed topic; called from inside service() or runUntil().
  using Receiver = std::function<void(std::string_view topic, std::string_view payload)>;

  virtual ~BusTransport() = default;

  void setReceiver(Receiver receiver) { receiver_ = std::move(receiver); }

  // Opens the session and waits for the broker to accept it, until `deadline`. Gives false when it
  // was refused (said on standard error) or did not come.
  virtual bool connectWithin(Clock::time_point deadline) = 0;
  // Starts opening the session again after a loss, with the same client id and will; false when
  // that fails at once. The broker has taken it once accepted(). Subscriptions are not kept: the
  // owner subscribes again.
  virtual bool reconnect() = 0;
  virtual bool accepted() const = 0;
  // The session is open (or being opened); false once it was lost or closed.
  virtual bool connected() const = 0;
  // Whether the broker took the session in MQTT v5 (message expiry), not 3.1.1.
  virtual bool protocolV5() const = 0;
  virtual const BrokerAddress& broker() const = 0;

  virtual bool subscribe(const std::vector<std::string>& filters) = 0;
  virtual bool unsubscribe(const std::string& filter) = 0;
  // Sends at QoS 0; `expirySeconds` (0: none) is a message expiry where the protocol has one.
  virtual bool publish(const std::string& topic, const std::string& payload, bool retain, int expirySeconds) = 0;

  // Reads the packets that are waiting (just one when the caller knows the socket is readable,
  // else at most `maxPackets`), writes what is queued and keeps the session alive.
  virtual void service(bool knownReadable, int maxPackets) = 0;
  // Waits up to `timeoutMs` for input (the whole time while the session is lost).
  virtual void waitForInput(int timeoutMs) = 0;
  // Services the session until `done` holds, the deadline passes or the session is lost; gives done().
  virtual bool runUntil(const std::function<bool()>& done, Clock::time_point deadline) = 0;

  // The descriptor that turns readable when input waits; -1 while there is none.
  virtual int socket() const = 0;
  // Whether sends wait for the socket to take them; whether a send waits for a full socket.
  virtual bool sendsPending() const = 0;
  virtual void setSendsWait(bool on) = 0;

  // Ends the session after what is queued has gone out; the will does not fire.
  virtual void close() = 0;

 protected:
  void received(std::string_view topic, std::string_view payload) {
    if (receiver_) receiver_(topic, payload);
  }

 private:
  Receiver receiver_;
};

}  // namespace zup
