// platform/bus_connection.cpp: one client's link to the broker, driven from the caller's thread.
#include "platform/bus_connection.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <random>
#include <utility>

#include "platform/msg_port.h"

namespace zup {
namespace {

using Clock = std::chrono::steady_clock;

// Short, so that a broker that stops answering (stopped, or cut off) is noticed within about
// twice this, well inside the outage limit.
constexpr int kKeepaliveSeconds = 5;
constexpr auto kReconnectBudget = std::chrono::milliseconds(500);  // one attempt: CONNACK and presence sync
constexpr auto kWindowWaitLimit = std::chrono::seconds(30);  // a full window waits at most this long
constexpr auto kAskAgain = std::chrono::seconds(1);          // a confirmation request may have been lost
constexpr int kWindowSliceMs = 10;
constexpr size_t kMaxPeers = 0xffff;  // peers known at one time
constexpr int kFirstClassValue = 0x10000;  // addresses skip the class values, which are powers of two from here
constexpr int kFlushLimitMs = 2000;  // a send waits at most this long for a full socket to drain
constexpr auto kMarkerAgain = std::chrono::milliseconds(250);  // a start marker the broker dropped is sent again
// Presence is subscribed class by class, the classes programs talk to first: a flood of retained
// presence in one class then cannot crowd the others out of what the broker queues for us.
constexpr int kPresenceClasses[] = {kClassSimulator, kClassOperator, kClassInstance, kClassZup};
// A beat a little early counts as due, so that a caller servicing every period sends every period.
constexpr auto kBeatSlack = std::chrono::milliseconds(100);
constexpr auto kStopCheckEvery = std::chrono::milliseconds(100);  // how often the peers' beats are checked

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

std::string userOf(std::string_view clientId) { return std::string(clientId.substr(0, clientId.find('/'))); }

const char* className(int peerClass) {
  switch (peerClass) {
    case kClassSimulator: return "simulator";
    case kClassOperator: return "operator interface";
    case kClassInstance: return "instance receiver";
    case kClassZup: return "zup run";
  }
  return "peer";
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

std::optional<int32_t> intItem(const BusFrame& frame, size_t index) {
  if (index >= frame.items.size()) return std::nullopt;
  if (const auto* v = std::get_if<int32_t>(&frame.items[index].value)) return *v;
  return std::nullopt;
}

// The heartbeat period a presence frame announces (its fourth item, in ms), 0 for none.
std::chrono::milliseconds presenceBeatPeriod(const BusFrame& frame) {
  const int32_t ms = intItem(frame, 3).value_or(0);
  if (ms <= 0) return std::chrono::milliseconds(0);
  return std::min<std::chrono::milliseconds>(std::chrono::milliseconds(ms), BusConnection::kLongestBeatPeriod);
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

// The segment a presence frame announces: its fifth item when that is a text, else none.
std::string presenceSegment(const BusFrame& frame) {
  if (frame.items.size() < 5) return {};
  const auto* text = std::get_if<std::string>(&frame.items[4].value);
  return text != nullptr ? *text : std::string();
}

// The feature bits of a presence frame: its third item when that is an integer, else none (a peer
// that predates them announces class and pid only).
uint32_t presenceFeatures(const BusFrame& frame) {
  return static_cast<uint32_t>(intItem(frame, 2).value_or(0));
}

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

void BusConnection::MosquittoDeleter::operator()(mosquitto* m) const { mosquitto_destroy(m); }

BusConnection::BusConnection(Key, BusIdentity identity, std::string instance, int ownClass)
    : mqttClientId_(std::move(identity.clientId)),
      clientId_(identity.key()),
      instance_(std::move(instance)),
      ownClass_(ownClass) {}

std::unique_ptr<BusConnection> BusConnection::open(const BusOptions& options, int ownClass,
                                                   std::chrono::milliseconds budget) {
  initLibraryOnce();
  Clock::time_point deadline = Clock::now() + budget;
  auto link = std::make_unique<BusConnection>(Key(), makeIdentity(ownClass, options.security.username),
                                              options.instance, ownClass);
  link->features_ = options.features;
  link->segment_ = options.segment;
  if (!options.operatorUsers.empty()) link->trustOnly(kClassOperator, options.operatorUsers);
  if (!link->connectWithin(options.broker, options.security, deadline)) return nullptr;
  if (!link->syncPresence(deadline)) {
    if (link->connected_) {
      std::fprintf(stderr, "zelq: the broker at %s did not hand over the presence table within %lld ms\n",
                   brokerName(options.broker).c_str(), static_cast<long long>(budget.count()));
    }
    return nullptr;
  }
  return link;
}

BusConnection::~BusConnection() { close(); }

int BusConnection::socket() const { return mosq_ ? mosquitto_socket(mosq_.get()) : -1; }

// Start-up, part 1: CONNECT with the last will that clears our presence, and wait for CONNACK.
// MQTT v5 first (its message expiry lets a presence lapse on every broker that holds it); a broker
// that does not speak it (refuses the version, or drops the connection unanswered) is asked again
// in MQTT v3.1.1, and the presence then relies on the heartbeat alone.
bool BusConnection::connectWithin(const BrokerAddress& broker, const BusSecurity& security,
                                  Clock::time_point deadline) {
  if (tryConnect(broker, security, true, deadline)) return true;
  if ((refused_ && !protocolRefusal(refusal_)) || Clock::now() >= deadline) return false;
  return tryConnect(broker, security, false, deadline);
}

bool BusConnection::tryConnect(const BrokerAddress& broker, const BusSecurity& security, bool v5,
                               Clock::time_point deadline) {
  broker_ = broker;
  protocolV5_ = v5;
  refused_ = false;
  connackSeen_ = false;
  mosq_.reset(mosquitto_new(mqttClientId_.c_str(), true, this));
  if (!mosq_) return false;
  mosquitto* m = mosq_.get();
  if (std::string problem = applyBusSecurity(m, security); !problem.empty()) {
    std::fprintf(stderr, "zelq: %s\n", problem.c_str());
    return false;
  }
  // Requests and replies are small frames sent back to back; without this each one can wait
  // for the peer's delayed acknowledgement (about 40 ms).
  mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, 1);
  mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, v5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
  mosquitto_connect_callback_set(m, &BusConnection::onConnect);
  mosquitto_disconnect_callback_set(m, &BusConnection::onDisconnect);
  mosquitto_message_callback_set(m, &BusConnection::onMessage);
  std::string presence = presenceTopic(instance_, ownClass_, clientId_);
  if (mosquitto_will_set(m, presence.c_str(), 0, nullptr, 0, true) != MOSQ_ERR_SUCCESS) return false;
  // The asynchronous form does not wait for the TCP handshake: an unreachable host costs the
  // budget, not the system's connect time-out.
  if (mosquitto_connect_async(m, broker.host.c_str(), broker.port, kKeepaliveSeconds) != MOSQ_ERR_SUCCESS) {
    return false;
  }
  connected_ = true;
  return waitUntil(connackSeen_, deadline);
}

// Our presence frame: class, pid, and the feature bits when there are any (a reader that knows
// none takes the first two items only).
bool BusConnection::publishPresence() {
  BusFrame announce;
  announce.flags = kFrameControl;
  announce.opcode = static_cast<int32_t>(ControlCode::Presence);
  announce.items = {BusItem::integer(ownClass_), BusItem::integer(static_cast<int32_t>(getpid()))};
  // Feature bits (0 for none) and the heartbeat period: readers that know neither take class and
  // pid, readers that know features only take the third item.
  announce.items.push_back(BusItem::integer(static_cast<int32_t>(features_)));
  announce.items.push_back(BusItem::integer(static_cast<int32_t>(kBeatPeriod.count())));
  // The segment, only when there is one: without it the frame is what it always was.
  if (!segment_.empty()) announce.items.push_back(BusItem::text(segment_));
  beatAt_ = Clock::now();
  ++beatsSent_;
  return publish(presenceTopic(instance_, ownClass_, clientId_), encodeFrame(announce), true, beatExpirySeconds());
}

int BusConnection::beatExpirySeconds() {
  return static_cast<int>(std::chrono::ceil<std::chrono::seconds>(kBeatPeriod * kBeatsMissed).count());
}

void BusConnection::beatIfDue() {
  if (synced_ && Clock::now() - beatAt_ >= kBeatPeriod - kBeatSlack) publishPresence();
}

void BusConnection::announceFeatures(uint32_t bits) {
  if (bits == features_) return;
  features_ = bits;
  if (connected_ && synced_) publishPresence();
}

// Start-up, part 2: subscribe, announce ourselves, then send a marker to our own inbox. The broker
// hands us the retained presence of every peer before the marker, so when the marker is back the
// presence table is complete.
bool BusConnection::syncPresence(Clock::time_point deadline) {
  std::vector<std::string> topics = {inboxFilter(instance_, clientId_, segment_)};
  // With a segment, the inbox without one too: a peer that knows no segments (the Python adapter)
  // still reaches us on a broker we share.
  if (!segment_.empty()) topics.push_back(inboxFilter(instance_, clientId_));
  for (int peerClass : kPresenceClasses) {
    // A run depends on simulators and reports to operator interfaces and instance receivers; the
    // other runs are none of its business, and their heartbeats would reach every run.
    if (ownClass_ == kClassZup && peerClass == kClassZup) continue;
    topics.push_back(presenceFilter(instance_, peerClass));
  }
  // Our own beats coming back show that the broker still delivers to us (dropStoppedPeers).
  if (ownClass_ == kClassZup) topics.push_back(presenceTopic(instance_, ownClass_, clientId_));
  for (const auto& [identity, address] : followed_) topics.push_back(sharedTopic(instance_, identity));
  std::vector<char*> filters;
  for (std::string& topic : topics) filters.push_back(topic.data());
  if (mosquitto_subscribe_multiple(mosq_.get(), nullptr, static_cast<int>(filters.size()), filters.data(), 0, 0,
                                   nullptr) != MOSQ_ERR_SUCCESS) {
    return false;
  }

  if (!publishPresence()) return false;

  syncNonce_ = static_cast<int32_t>(std::random_device()() & 0x7fffffff);
  return awaitMarker(deadline);
}

// The broker drops what it cannot queue for us, the marker too when a flood of retained presence
// came first: sent again until it is back or the deadline passes.
bool BusConnection::awaitMarker(Clock::time_point deadline) {
  BusFrame marker;
  marker.flags = kFrameControl;
  marker.opcode = static_cast<int32_t>(ControlCode::SyncMarker);
  marker.items = {BusItem::integer(syncNonce_)};
  const std::string payload = encodeFrame(marker);
  const std::string inbox = inboxTopic(instance_, clientId_, clientId_, segment_);
  while (connected_ && Clock::now() < deadline) {
    if (!publish(inbox, payload, false)) return false;
    if (waitUntil(synced_, std::min(deadline, Clock::now() + kMarkerAgain))) return true;
  }
  return false;
}

bool BusConnection::waitUntil(const bool& flag, Clock::time_point deadline) {
  while (!flag) {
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

bool BusConnection::service(bool knownReadable) {
  if (!connected_) reconnectIfDue();
  if (connected_) readAndKeepAlive(knownReadable);
  noteLinkState();
  return connected_;
}

void BusConnection::readAndKeepAlive(bool knownReadable) {
  mosquitto* m = mosq_.get();
  // Told that the socket is readable (by the event loop, which calls again while more is waiting),
  // read one packet; otherwise read while poll says there is more.
  int packets = knownReadable ? 1 : kMaxPacketsPerService;
  for (int i = 0; connected_ && i < packets; ++i) {
    if (!knownReadable && !(waitFor(mosquitto_socket(m), POLLIN, 0) & (POLLIN | POLLHUP | POLLERR))) break;
    if (mosquitto_loop_read(m, 1) != MOSQ_ERR_SUCCESS) connected_ = false;
  }
  if (connected_ && mosquitto_want_write(m)) mosquitto_loop_write(m, 1);
  if (connected_ && mosquitto_loop_misc(m) != MOSQ_ERR_SUCCESS) connected_ = false;
}

bool BusConnection::pump(int timeoutMs) {
  if (connected_) {
    waitFor(mosquitto_socket(mosq_.get()), POLLIN, timeoutMs);
  } else {
    poll(nullptr, 0, timeoutMs);
  }
  return service();
}

// Outages ---

void BusConnection::reconnectIfDue() {
  Clock::time_point now = Clock::now();
  if (closing_ || !mosq_) return;
  policy_.lost(now);
  if (!outageSince_) outageSince_ = now;
  if (!policy_.due(now)) return;
  if (reconnectWithin(now + kReconnectBudget)) {
    policy_.restored();
    ++reconnects_;
    return;
  }
  connected_ = false;
  policy_.failed(Clock::now());
}

// The same client id and will as before; the presence table is read afresh, since peers may have
// come and gone meanwhile (a will fired while we were away reaches nobody).
bool BusConnection::reconnectWithin(Clock::time_point deadline) {
  connackSeen_ = false;
  synced_ = false;
  if (mosquitto_reconnect_async(mosq_.get()) != MOSQ_ERR_SUCCESS) return false;
  connected_ = true;
  for (auto& [address, p] : peers_) p.present = false;
  presentPerUser_.clear();
  if (!waitUntil(connackSeen_, deadline) || !syncPresence(deadline)) return false;
  for (auto& [address, p] : peers_) {
    if (p.present || !p.loggedOnToUs) continue;
    p.loggedOnToUs = false;
    logonEvents_.push_back({address, p.peerClass, false});
  }
  return true;
}

void BusConnection::noteLinkState() {
  if (!connected_) {
    if (!closing_ && mosq_) {
      policy_.lost(Clock::now());
      if (!outageSince_) outageSince_ = policy_.since();
    }
    return;
  }
  greetReturnedPeers();
  sendAcksDue();
  dropSilentPeers();
  beatIfDue();
  dropStoppedPeers();
  if (!outageSince_) return;
  for (const auto& [address, p] : peers_) {
    if (p.weLoggedOn && !p.present) return;
  }
  outageSince_.reset();
}

// A peer whose presence is back after an outage (ours or its own): the log-on it had from us,
// then every message it had not confirmed, again; it drops those it had read already.
void BusConnection::greetReturnedPeers() {
  for (int address : std::exchange(returned_, {})) {
    if (peer(address) == nullptr) continue;
    if (slot(address).weLoggedOn) sendControl(address, ControlCode::Logon);
    if (slot(address).reporting) markReporting(address);
    const std::string topic = inboxOf(slot(address));
    for (const auto& [sequence, payload] : slot(address).unconfirmed) publish(topic, payload, false);
  }
}

void BusConnection::sendAcksDue() {
  std::vector<int> due = std::exchange(acksDue_, {});
  std::sort(due.begin(), due.end());
  due.erase(std::unique(due.begin(), due.end()), due.end());
  for (int address : due) {
    if (peer(address) == nullptr) continue;
    BusPeer& p = slot(address);
    p.readSinceAck = 0;
    p.owesAck = p.owesAck && p.held > 0;
    // Held messages are the newest read (a program handles one sender's in order).
    const uint32_t handled = p.receivedSeq - std::min(p.held, p.receivedSeq);
    sendControl(address, ControlCode::Ack,
                {BusItem::integer(static_cast<int32_t>(handled)),
                 BusItem::integer(static_cast<int32_t>(p.lostFromIt))});
  }
}

void BusConnection::hold(int address) {
  if (peer(address) != nullptr) ++slot(address).held;
}

void BusConnection::release(int address) {
  if (peer(address) == nullptr || slot(address).held == 0) return;
  BusPeer& p = slot(address);
  --p.held;
  const bool askedForAll = p.owesAck && p.held == 0;
  if ((++p.readSinceAck < kAckEvery && !askedForAll) || !connected_) return;
  acksDue_.push_back(address);
  sendAcksDue();  // now: a sender with a full window waits for it, and our socket may stay quiet
}

// Holds a send while the peer has kWindow messages unconfirmed: asks it to confirm (again every
// second) and services the link meanwhile. A peer that stays silent for kWindowWaitLimit
// (kReportingWaitLimit for a reporting target) is passed over, and not waited on again until it
// confirms something, so that a hung peer cannot hang us.
void BusConnection::awaitWindow(int address) {
  if (slot(address).passedOver) return;
  const Clock::duration limit = slot(address).reporting ? Clock::duration(kReportingWaitLimit) : kWindowWaitLimit;
  Clock::time_point start = Clock::now();
  Clock::time_point asked{};
  auto full = [&] {
    const BusPeer* p = peer(address);
    return connected_ && p != nullptr && p->present && p->sentSeq - p->ackedSeq >= kWindow;
  };
  while (full()) {
    Clock::time_point now = Clock::now();
    if (now - start > limit) {
      slot(address).passedOver = true;
      break;
    }
    if (now - asked > kAskAgain) {
      sendControl(address, ControlCode::AckRequest);
      asked = now;
    }
    pump(kWindowSliceMs);
  }
}

bool BusConnection::confirm(int address, std::chrono::milliseconds budget) {
  if (peer(address) == nullptr) return true;
  Clock::time_point deadline = Clock::now() + budget;
  auto pending = [this, address] {
    const BusPeer* p = peer(address);
    return p != nullptr && p->present && !p->unsequenced && p->ackedSeq != p->sentSeq;
  };
  if (pending()) sendControl(address, ControlCode::AckRequest);
  while (pending()) {
    if (!connected_ || Clock::now() >= deadline) return false;
    pump(std::min(kWindowSliceMs, msUntil(deadline)));
  }
  return true;
}

// Takes a data message's sequence number: false for one read already (sent again after an
// outage); a jump counts the messages in between as lost.
bool BusConnection::acceptSequence(BusPeer& p, uint32_t sequence, int sender) {
  if (sequence == 0) {
    p.unsequenced = true;
    return true;
  }
  if (sequence <= p.receivedSeq) return false;
  const uint32_t missing = sequence - p.receivedSeq - 1;
  p.lostFromIt += missing;
  lostFrom_ += missing;
  p.receivedSeq = sequence;
  if (++p.readSinceAck >= kAckEvery) acksDue_.push_back(sender);
  return true;
}

// A confirmation counts only from the peer our messages went to, and only for what it was sent:
// one confirming more than it was sent (by a peer that was sent nothing, say), or reporting more
// missing than it confirms, is forged and ignored.
void BusConnection::acknowledged(BusPeer& p, const BusFrame& frame) {
  std::optional<int32_t> upTo = intItem(frame, 0);
  std::optional<int32_t> lost = intItem(frame, 1);
  if (!upTo || !lost) return;
  const uint32_t confirmed = static_cast<uint32_t>(*upTo);
  if (confirmed > p.sentSeq || static_cast<uint32_t>(*lost) > confirmed) {
    if (forgedAcks_++ == 0) {
      std::fprintf(stderr, "zelq: ignoring a confirmation from %s for messages it was not sent (such ones are counted)\n",
                   p.clientId.c_str());
    }
    return;
  }
  if (confirmed > p.ackedSeq) p.passedOver = false;
  if (confirmed > p.ackedSeq) p.ackedSeq = confirmed;
  while (!p.unconfirmed.empty() && p.unconfirmed.front().first <= p.ackedSeq) p.unconfirmed.pop_front();
  if (static_cast<uint32_t>(*lost) > p.lostToIt) {
    lostTo_ += static_cast<uint32_t>(*lost) - p.lostToIt;
    p.lostToIt = static_cast<uint32_t>(*lost);
  }
}

bool BusConnection::publish(const std::string& topic, const std::string& payload, bool retain, int expirySeconds) {
  if (payload.size() > kMaxMessageBytes) {
    ++oversizedSent_;
    return false;
  }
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
void BusConnection::flush() {
  mosquitto* m = mosq_.get();
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kFlushLimitMs);
  while (connected_ && mosquitto_want_write(m) && Clock::now() < deadline) {
    if (waitFor(mosquitto_socket(m), POLLOUT, msUntil(deadline)) & POLLOUT) {
      if (mosquitto_loop_write(m, 1) != MOSQ_ERR_SUCCESS) connected_ = false;
    }
  }
}

bool BusConnection::sendsPending() const { return connected_ && mosquitto_want_write(mosq_.get()); }

bool BusConnection::send(int address, const BusFrame& frame) {
  if (peer(address) == nullptr || slot(address).silent) return false;  // nothing to a ghost's inbox
  if (frame.isControl()) {
    return publish(inboxOf(slot(address)), encodeFrame(frame), false);
  }
  if (!slot(address).unsequenced) awaitWindow(address);
  if (peer(address) == nullptr) return false;  // forgotten while we waited
  BusPeer& to = slot(address);
  // For a peer that is away, or not waited on since it stopped confirming, only the newest
  // kWindow messages are kept to be sent again: a dead or hung peer costs bounded memory.
  while ((!to.present || to.passedOver) && to.unconfirmed.size() >= kWindow) to.unconfirmed.pop_front();
  BusFrame numbered = frame;
  numbered.sequence = ++to.sentSeq;
  std::string payload = encodeFrame(numbered);
  if (!to.unsequenced) to.unconfirmed.emplace_back(numbered.sequence, payload);
  return publish(inboxOf(to), payload, false);
}

std::string BusConnection::inboxOf(const BusPeer& to) const { return inboxTopic(instance_, to.clientId, clientId_, to.segment); }

bool BusConnection::publishShared(const BusFrame& frame) {
  if (frame.isControl() || frame.isReply() || frame.requestId != 0) return false;
  BusFrame plain = frame;
  plain.sequence = 0;
  return publish(sharedTopic(instance_, clientId_), encodeFrame(plain), false);
}

// Kept by address too, so that a peer forgotten since (gone, owed nothing) is still let go.
void BusConnection::followShared(int address, bool on) {
  auto followed = std::find_if(followed_.begin(), followed_.end(), [&](const auto& f) { return f.second == address; });
  if ((followed != followed_.end()) == on) return;
  if (!on) {
    const std::string topic = sharedTopic(instance_, followed->first);
    followed_.erase(followed);
    if (connected_) mosquitto_unsubscribe(mosq_.get(), nullptr, topic.c_str());
    return;
  }
  if (peer(address) == nullptr) return;
  const std::string& identity = slot(address).clientId;
  const std::string topic = sharedTopic(instance_, identity);
  followed_[identity] = address;
  if (connected_) mosquitto_subscribe(mosq_.get(), nullptr, topic.c_str(), 0);
}

bool BusConnection::sendControl(int address, ControlCode code, std::vector<BusItem> items) {
  if (peer(address) != nullptr) {
    if (code == ControlCode::Logon) slot(address).weLoggedOn = true;
    if (code == ControlCode::Logoff) slot(address).weLoggedOn = false;
  }
  BusFrame frame;
  frame.flags = kFrameControl;
  frame.opcode = static_cast<int32_t>(code);
  frame.items = std::move(items);
  return send(address, frame);
}

// A clean leave: the empty retained presence replaces ours (a DISCONNECT does not fire the will).
// libmosquitto closes its socket as soon as the DISCONNECT is written. Closed with input still
// unread, the socket is reset, and once the broker next writes to it, the broker drops what it had
// not read yet: the last messages we sent. A second descriptor holds the socket open until the
// broker has read all of it and closed its end (a broker that never answered is not waited for).
void BusConnection::close() {
  if (!mosq_) return;
  closing_ = true;
  sendsWait_ = true;  // what is still queued, and the cleared presence, go out before we leave
  if (connected_ && synced_) publish(presenceTopic(instance_, ownClass_, clientId_), std::string(), true);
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

// Peers ---

int BusConnection::addressOf(std::string_view clientId) {
  auto found = addressOfId_.find(std::string(clientId));
  if (found != addressOfId_.end()) return found->second;
  if (peers_.size() >= kMaxPeers) return 0;
  int address = nextAddress();
  if (address == 0) return 0;
  BusPeer added;
  added.clientId = std::string(clientId);
  peers_.emplace(address, std::move(added));
  addressOfId_.emplace(std::string(clientId), address);
  return address;
}

int BusConnection::nextAddress() {
  for (int tries = 0; tries < 8; ++tries) {
    if (lastAddress_ == std::numeric_limits<int>::max()) return 0;
    int address = ++lastAddress_;
    // Class values are never addresses, so write(destination) can tell them apart.
    if (address < kFirstClassValue || (address & (address - 1)) != 0) return address;
  }
  return 0;
}

// A peer that has left, that we owe nothing and that owes us nothing, is forgotten: its client id
// never comes back, and a long-lived simulator meets a new zup every run.
void BusConnection::forgetIfDone(int address) {
  const BusPeer& p = slot(address);
  if (p.present || p.loggedOnToUs || p.weLoggedOn || !p.unconfirmed.empty()) return;
  addressOfId_.erase(p.clientId);
  peers_.erase(address);
}

const BusPeer* BusConnection::peer(int address) const {
  auto found = peers_.find(address);
  return found != peers_.end() ? &found->second : nullptr;
}

int BusConnection::findPeer(int peerClass) const {
  for (const auto& [address, p] : peers_) {
    if (p.present && p.peerClass == peerClass) return address;
  }
  return 0;
}

std::vector<int> BusConnection::presentPeers(int peerClass) const {
  std::vector<int> found;
  for (const auto& [address, p] : peers_) {
    if (p.present && p.peerClass == peerClass) found.push_back(address);
  }
  return found;
}

std::vector<int> BusConnection::clients() const {
  std::vector<int> found;
  for (const auto& [address, p] : peers_) {
    if (p.loggedOnToUs) found.push_back(address);
  }
  return found;
}

std::deque<BusMessage> BusConnection::takeMessages() { return std::exchange(messages_, {}); }

std::vector<LogonEvent> BusConnection::takeLogonEvents() { return std::exchange(logonEvents_, {}); }

// Callbacks from libmosquitto (inside loop_read; they only record what arrived) ---

void BusConnection::onConnect(mosquitto*, void* self, int rc) {
  auto* link = static_cast<BusConnection*>(self);
  if (rc == 0) {
    link->connackSeen_ = true;
  } else {
    link->refused_ = true;
    link->refusal_ = rc;
    link->connected_ = false;
    // A broker without MQTT v5 is asked again in v3.1.1 (connectWithin): nothing to say yet.
    if (link->protocolV5_ && protocolRefusal(rc)) return;
    // Wrong credentials or an identity the broker does not accept: say so, the caller only sees no bus.
    std::fprintf(stderr, "zelq: the broker refused the connection: %s\n", refusalText(rc, link->protocolV5_));
  }
}

void BusConnection::onDisconnect(mosquitto*, void* self, int) { static_cast<BusConnection*>(self)->connected_ = false; }

void BusConnection::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
  auto* link = static_cast<BusConnection*>(self);
  if (static_cast<size_t>(message->payloadlen) > kMaxMessageBytes) {
    ++link->oversizedReceived_;  // a broker without our size limit passed it on: not decoded
    return;
  }
  std::string_view payload(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen));
  link->received(message->topic, payload);
}

void BusConnection::received(std::string_view topic, std::string_view payload) {
  std::optional<TopicParts> parts = parseTopic(instance_, topic);
  if (!parts) return;
  if (parts->kind == TopicParts::Kind::Presence) {
    presenceChanged(parts->from, parts->peerClass, payload);
    return;
  }
  if (parts->kind == TopicParts::Kind::Shared) {
    sharedReceived(parts->from, payload);
    return;
  }
  if (parts->to != clientId_) return;
  std::optional<BusFrame> frame = decodeFrame(payload);
  if (!frame) {
    ++malformed_;
    return;
  }
  int sender = addressOf(parts->from);
  if (sender == 0) return;
  answeredBy(sender);
  if (frame->isControl()) {
    controlReceived(sender, *frame);
    return;
  }
  if (!acceptSequence(slot(sender), frame->sequence, sender)) return;
  messages_.push_back(BusMessage{sender, slot(sender).peerClass, std::move(*frame)});
}

// A frame on the shared topic of a peer we follow: the sender is the topic's, as for an inbox (the
// broker's ACL lets only its user write there). Only plain messages count there: a reply could
// otherwise be matched to a request of ours that its sender was never asked.
void BusConnection::sharedReceived(const std::string& from, std::string_view payload) {
  if (followed_.count(from) == 0) return;
  auto known = addressOfId_.find(from);
  if (known == addressOfId_.end()) return;
  std::optional<BusFrame> frame = decodeFrame(payload);
  if (!frame || frame->isControl() || frame->isReply() || frame->requestId != 0) {
    ++malformed_;
    return;
  }
  const int sender = known->second;
  answeredBy(sender);
  messages_.push_back(BusMessage{sender, slot(sender).peerClass, std::move(*frame)});
}

// The class comes from the topic, where the broker checked it against the credential; the
// payload only says whether the presence is set (a presence frame) or cleared (empty).
void BusConnection::presenceChanged(const std::string& clientId, int peerClass, std::string_view payload) {
  if (clientId == clientId_) {  // our own presence: we are nobody's peer
    if (!payload.empty()) echoAt_ = Clock::now();
    return;
  }
  std::optional<BusFrame> frame = payload.empty() ? std::nullopt : decodeFrame(payload);
  const bool set = frame && frame->isControl() && frame->opcode == static_cast<int32_t>(ControlCode::Presence);
  const bool lapsed = frame && frame->isControl() && frame->opcode == static_cast<int32_t>(ControlCode::Lapsed);
  auto known = addressOfId_.find(clientId);
  BusPeer* before = known != addressOfId_.end() ? &slot(known->second) : nullptr;
  if (set && !presenceAllowed(clientId, peerClass, before)) return;
  if (!set && before == nullptr) return;  // the leave of a presence we never took
  // One we took as gone already, cleared (by us, dropStoppedPeers): it stays known as it was, so
  // that it counts again, with what we owe each other, when it beats. A lapsed frame is another
  // client's view of a peer we know: we go by the beats we hear (dropStoppedPeers).
  if (!set && (before->silent || lapsed)) return;
  int address = addressOf(clientId);
  if (address == 0) return;
  BusPeer& p = slot(address);
  if (set) {
    if (!p.present && (p.weLoggedOn || !p.unconfirmed.empty())) returned_.push_back(address);
    if (!p.present) {
      ++presentPerUser_[userOf(clientId)];
      p.silent = false;  // asked again when it is a reporting target that never answered
    }
    p.present = true;
    p.peerClass = peerClass;
    p.features = presenceFeatures(*frame);
    p.beatPeriod = presenceBeatPeriod(*frame);
    p.segment = presenceSegment(*frame);
    p.heardAt = Clock::now();
    return;
  }
  if (!payload.empty()) ++malformed_;
  if (p.present && p.peerClass != peerClass) return;  // not the presence it announced
  if (p.present) --presentPerUser_[userOf(clientId)];
  p.present = false;
  p.features = 0;
  if (p.loggedOnToUs) {
    p.loggedOnToUs = false;
    logonEvents_.push_back({address, p.peerClass, false});
  }
  forgetIfDone(address);
}

// Whether a presence being set is one this connection takes: of a trusted user where its class has
// a list, and within the per-user bound. What is refused is said once per user.
bool BusConnection::presenceAllowed(const std::string& clientId, int peerClass, BusPeer* known) {
  const std::string user = userOf(clientId);
  auto trusted = trusted_.find(peerClass);
  if (trusted != trusted_.end() && std::find(trusted->second.begin(), trusted->second.end(), user) == trusted->second.end()) {
    if (toldUsers_.insert("trust " + user).second) {
      std::fprintf(stderr, "zelq: ignoring the %s of user %s: the trusted user is %s\n", className(peerClass),
                   user.c_str(), joined(trusted->second).c_str());
    }
    return false;
  }
  if (known != nullptr && known->present) return true;
  if (presentPerUser_[user] < kMaxPresencesPerUser) return true;
  ++refusedPresences_;
  if (toldUsers_.insert("bound " + user).second) {
    std::fprintf(stderr, "zelq: user %s has announced more than %zu processes; ignoring the others\n", user.c_str(),
                 kMaxPresencesPerUser);
  }
  return false;
}

// Anything from a peer shows that its process lives; one taken as gone for its silence is back.
void BusConnection::answeredBy(int address) {
  BusPeer& p = slot(address);
  p.answered = true;
  p.heardAt = Clock::now();
  p.askedAt.reset();
  if (!p.silent) return;
  p.silent = false;
  p.present = true;
  ++presentPerUser_[userOf(p.clientId)];
  returned_.push_back(address);
}

// Users are compared as the topic level their presence is under.
void BusConnection::trustOnly(int peerClass, std::vector<std::string> users) {
  for (std::string& user : users) user = escapeTopicLevel(user);
  trusted_[peerClass] = std::move(users);
}

void BusConnection::markReporting(int address) {
  if (peer(address) == nullptr) return;
  BusPeer& p = slot(address);
  p.reporting = true;
  if (p.answered || p.askedAt || !p.present) return;
  p.askedAt = Clock::now();
  sendControl(address, ControlCode::AckRequest);
}

// A reporting target that was asked and has not answered within kAnswerLimit is a presence
// without a process (retained, and never cleared by a will): taken as gone.
void BusConnection::dropSilentPeers() {
  const Clock::time_point now = Clock::now();
  for (auto& [address, p] : peers_) {
    if (p.present && !p.answered && p.askedAt && now - *p.askedAt > kAnswerLimit) takeAsGone(address);
  }
}

void BusConnection::takeAsGone(int address) {
  BusPeer& p = slot(address);
  std::fprintf(stderr, "zelq: %s did not answer within %lld s; its presence is taken as gone\n", p.clientId.c_str(),
               static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kAnswerLimit).count()));
  markGone(p, address);
}

// A peer that announces a heartbeat and that nothing has come from for kBeatsMissed periods while
// our own beats kept coming back: its process or the link to it is gone (a bridge that was cut,
// say, where its will never reaches us). A broker that delivers nothing at all (hung) is the
// keepalive's business, not the peers'. Said on standard error; the peer counts again when it beats.
// Its retained presence is replaced by a lapsed frame, where the broker lets us (no ACL forbids
// it): a broker that cannot make it lapse (a NATS node knows no message expiry) would give it to
// every newcomer. Clients that know the peer ignore the frame, so one client's poor view of the bus
// drops nobody for the others; a peer that was only cut off announces itself again with its next beat.
void BusConnection::dropStoppedPeers() {
  const Clock::time_point now = Clock::now();
  if (now - stopCheckAt_ < kStopCheckEvery) return;  // service() runs per packet; the table can be long
  stopCheckAt_ = now;
  for (auto& [address, p] : peers_) {
    if (!p.present || p.beatPeriod.count() == 0 || echoAt_ - p.heardAt <= p.beatPeriod * kBeatsMissed) continue;
    std::fprintf(stderr, "zelq: %s has not announced itself for %lld ms; its presence is taken as gone\n",
                 p.clientId.c_str(),
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(now - p.heardAt).count()));
    markGone(p, address);
    BusFrame lapsed;
    lapsed.flags = kFrameControl;
    lapsed.opcode = static_cast<int32_t>(ControlCode::Lapsed);
    publish(presenceTopic(instance_, p.peerClass, p.clientId), encodeFrame(lapsed), true, beatExpirySeconds());
  }
}

void BusConnection::markGone(BusPeer& p, int address) {
  --presentPerUser_[userOf(p.clientId)];
  p.present = false;
  p.silent = true;
  p.askedAt.reset();
  p.unconfirmed.clear();
  if (p.loggedOnToUs) {
    p.loggedOnToUs = false;
    logonEvents_.push_back({address, p.peerClass, false});
  }
}

void BusConnection::controlReceived(int sender, const BusFrame& frame) {
  BusPeer& p = slot(sender);
  switch (static_cast<ControlCode>(frame.opcode)) {
    case ControlCode::SyncMarker:
      if (p.clientId == clientId_ && intItem(frame, 0) == syncNonce_) synced_ = true;
      break;
    case ControlCode::Logon:
      if (!p.loggedOnToUs) logonEvents_.push_back({sender, p.peerClass, true});
      p.loggedOnToUs = true;
      break;
    case ControlCode::Logoff:
      if (p.loggedOnToUs) logonEvents_.push_back({sender, p.peerClass, false});
      p.loggedOnToUs = false;
      break;
    case ControlCode::Ack:
      acknowledged(p, frame);
      break;
    case ControlCode::AckRequest:
      p.owesAck = true;
      acksDue_.push_back(sender);
      break;
    default:
      break;
  }
}

}  // namespace zup
