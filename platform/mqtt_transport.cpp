// platform/mqtt_transport.cpp: the MQTT session over libmosquitto, driven from the caller's thread.
#include "platform/mqtt_transport.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

namespace zup {
namespace {

using Clock = std::chrono::steady_clock;

// Short, so that a broker that stops answering (stopped, or cut off) is noticed within about
// twice this, well inside the outage limit.
constexpr int kKeepaliveSeconds = 5;
constexpr int kFlushLimitMs = 2000;  // a send waits at most this long for a full socket to drain

void initLibraryOnce() {
  static const bool done = [] {
    mosquitto_lib_init();
    return true;
  }();
  (void)done;
}

int msUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Waits up to `timeoutMs` for `events` on `fd`; gives the returned events (0 on time-out).
short waitFor(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return 0;
  return p.revents;
}

// The text of a CONNACK refusal. Under MQTT v5 the common reason codes are said as their v3.1.1
// counterparts, so that a refusal reads the same on either protocol.
const char* refusalText(int rc, bool v5) {
  if (!v5) return mosquitto_connack_string(rc);
  switch (rc) {
    case MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION: return mosquitto_connack_string(1);
    case MQTT_RC_CLIENTID_NOT_VALID: return mosquitto_connack_string(2);
    case MQTT_RC_SERVER_UNAVAILABLE: return mosquitto_connack_string(3);
    case MQTT_RC_BAD_USERNAME_OR_PASSWORD: return mosquitto_connack_string(4);
    case MQTT_RC_NOT_AUTHORIZED: return mosquitto_connack_string(5);
  }
  return mosquitto_reason_string(rc);
}

bool protocolRefusal(int rc) { return rc == 1 || rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION; }

// Ends our side of `fd` and reads (and drops) what comes until the broker closes its side, or
// until `deadline`; then closes `fd`.
void lingerUntilClosed(int fd, Clock::time_point deadline) {
  shutdown(fd, SHUT_WR);
  char sink[4096];
  while (Clock::now() < deadline && waitFor(fd, POLLIN, msUntil(deadline)) != 0) {
    const ssize_t got = read(fd, sink, sizeof sink);
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) break;
  }
  ::close(fd);
}

}  // namespace

void MqttTransport::MosquittoDeleter::operator()(mosquitto* m) const { mosquitto_destroy(m); }

MqttTransport::MqttTransport(MqttSession session) : session_(std::move(session)) { initLibraryOnce(); }

MqttTransport::~MqttTransport() { close(); }

int MqttTransport::socket() const { return mosq_ ? mosquitto_socket(mosq_.get()) : -1; }

// CONNECT with the will, and wait for CONNACK. MQTT v5 first (its message expiry lets a retained
// message lapse on every broker that holds it); a broker that does not speak it (refuses the
// version, or drops the connection unanswered) is asked again in MQTT v3.1.1.
bool MqttTransport::connectWithin(Clock::time_point deadline) {
  if (tryConnect(true, deadline)) return true;
  if ((refused_ && !protocolRefusal(refusal_)) || Clock::now() >= deadline) return false;
  return tryConnect(false, deadline);
}

bool MqttTransport::tryConnect(bool v5, Clock::time_point deadline) {
  protocolV5_ = v5;
  refused_ = false;
  connackSeen_ = false;
  mosq_.reset(mosquitto_new(session_.clientId.c_str(), true, this));
  if (!mosq_) return false;
  mosquitto* m = mosq_.get();
  if (std::string problem = applyBusSecurity(m, session_.security); !problem.empty()) {
    std::fprintf(stderr, "zelq: %s\n", problem.c_str());
    return false;
  }
  // Requests and replies are small frames sent back to back; without this each one can wait
  // for the peer's delayed acknowledgement (about 40 ms).
  mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, 1);
  mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, v5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
  mosquitto_connect_callback_set(m, &MqttTransport::onConnect);
  mosquitto_disconnect_callback_set(m, &MqttTransport::onDisconnect);
  mosquitto_message_callback_set(m, &MqttTransport::onMessage);
  if (!session_.willTopic.empty() &&
      mosquitto_will_set(m, session_.willTopic.c_str(), 0, nullptr, 0, true) != MOSQ_ERR_SUCCESS) {
    return false;
  }
  // The asynchronous form does not wait for the TCP handshake: an unreachable host costs the
  // budget, not the system's connect time-out.
  if (mosquitto_connect_async(m, session_.broker.host.c_str(), session_.broker.port, kKeepaliveSeconds) !=
      MOSQ_ERR_SUCCESS) {
    return false;
  }
  connected_ = true;
  return runUntil([this] { return connackSeen_; }, deadline);
}

bool MqttTransport::reconnect() {
  if (!mosq_) return false;
  connackSeen_ = false;
  if (mosquitto_reconnect_async(mosq_.get()) != MOSQ_ERR_SUCCESS) return false;
  connected_ = true;
  return true;
}

bool MqttTransport::subscribe(const std::vector<std::string>& filters) {
  std::vector<char*> names;
  std::vector<std::string> copies = filters;
  for (std::string& topic : copies) names.push_back(topic.data());
  return mosquitto_subscribe_multiple(mosq_.get(), nullptr, static_cast<int>(names.size()), names.data(), 0, 0,
                                      nullptr) == MOSQ_ERR_SUCCESS;
}

bool MqttTransport::unsubscribe(const std::string& filter) {
  return mosquitto_unsubscribe(mosq_.get(), nullptr, filter.c_str()) == MOSQ_ERR_SUCCESS;
}

bool MqttTransport::runUntil(const std::function<bool()>& done, Clock::time_point deadline) {
  while (!done()) {
    if (!connected_ || Clock::now() >= deadline) return false;
    mosquitto* m = mosq_.get();
    short want = POLLIN | (mosquitto_want_write(m) ? POLLOUT : 0);
    short ready = waitFor(mosquitto_socket(m), want, msUntil(deadline));
    if (ready & POLLOUT) mosquitto_loop_write(m, 1);
    if (ready & (POLLIN | POLLHUP | POLLERR)) {
      if (mosquitto_loop_read(m, 1) != MOSQ_ERR_SUCCESS) connected_ = false;
    }
  }
  return true;
}

void MqttTransport::service(bool knownReadable, int maxPackets) {
  if (!connected_) return;
  mosquitto* m = mosq_.get();
  // Told that the socket is readable (by the event loop, which calls again while more is waiting),
  // read one packet; otherwise read while poll says there is more.
  int packets = knownReadable ? 1 : maxPackets;
  for (int i = 0; connected_ && i < packets; ++i) {
    if (!knownReadable && !(waitFor(mosquitto_socket(m), POLLIN, 0) & (POLLIN | POLLHUP | POLLERR))) break;
    if (mosquitto_loop_read(m, 1) != MOSQ_ERR_SUCCESS) connected_ = false;
  }
  if (connected_ && mosquitto_want_write(m)) mosquitto_loop_write(m, 1);
  if (connected_ && mosquitto_loop_misc(m) != MOSQ_ERR_SUCCESS) connected_ = false;
}

void MqttTransport::waitForInput(int timeoutMs) {
  if (connected_) {
    waitFor(mosquitto_socket(mosq_.get()), POLLIN, timeoutMs);
  } else {
    poll(nullptr, 0, timeoutMs);
  }
}

bool MqttTransport::publish(const std::string& topic, const std::string& payload, bool retain, int expirySeconds) {
  if (!connected_) return false;
  mosquitto_property* properties = nullptr;
  if (protocolV5_ && expirySeconds > 0) {
    mosquitto_property_add_int32(&properties, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, static_cast<uint32_t>(expirySeconds));
  }
  int rc = mosquitto_publish_v5(mosq_.get(), nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                payload.data(), 0, retain, properties);
  mosquitto_property_free_all(&properties);
  if (rc != MOSQ_ERR_SUCCESS) return false;
  if (sendsWait_) flush();
  return true;
}

// libmosquitto writes a packet at once when it can; what the socket did not take is written here.
void MqttTransport::flush() {
  mosquitto* m = mosq_.get();
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kFlushLimitMs);
  while (connected_ && mosquitto_want_write(m) && Clock::now() < deadline) {
    if (waitFor(mosquitto_socket(m), POLLOUT, msUntil(deadline)) & POLLOUT) {
      if (mosquitto_loop_write(m, 1) != MOSQ_ERR_SUCCESS) connected_ = false;
    }
  }
}

bool MqttTransport::sendsPending() const { return connected_ && mosquitto_want_write(mosq_.get()); }

// libmosquitto closes its socket as soon as the DISCONNECT is written. Closed with input still
// unread, the socket is reset, and once the broker next writes to it, the broker drops what it had
// not read yet: the last messages we sent. A second descriptor holds the socket open until the
// broker has read all of it and closed its end (a broker that never answered is not waited for).
void MqttTransport::close() {
  if (!mosq_) return;
  sendsWait_ = true;  // what is still queued goes out before we leave
  if (connected_) {
    const int held = connackSeen_ ? dup(mosquitto_socket(mosq_.get())) : -1;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kFlushLimitMs);
    mosquitto_disconnect(mosq_.get());
    flush();
    if (held >= 0) lingerUntilClosed(held, deadline);
  }
  connected_ = false;
  mosq_.reset();
}

// Callbacks from libmosquitto (inside loop_read) ---

void MqttTransport::onConnect(mosquitto*, void* self, int rc) {
  auto* transport = static_cast<MqttTransport*>(self);
  if (rc == 0) {
    transport->connackSeen_ = true;
    return;
  }
  transport->refused_ = true;
  transport->refusal_ = rc;
  transport->connected_ = false;
  // A broker without MQTT v5 is asked again in v3.1.1 (connectWithin): nothing to say yet.
  if (transport->protocolV5_ && protocolRefusal(rc)) return;
  // Wrong credentials or an identity the broker does not accept: say so, the caller only sees no bus.
  std::fprintf(stderr, "zelq: the broker refused the connection: %s\n", refusalText(rc, transport->protocolV5_));
}

void MqttTransport::onDisconnect(mosquitto*, void* self, int) { static_cast<MqttTransport*>(self)->connected_ = false; }

void MqttTransport::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
  std::string_view payload(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen));
  static_cast<MqttTransport*>(self)->received(message->topic, payload);
}

}  // namespace zup
