// platform/bus_connection.cpp: the link's life: start-up and presence sync, servicing, outages, sending and receiving frames.
#include "platform/bus_connection.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <utility>

#include "platform/msg_port.h"
#include "platform/mqtt_transport.h"

namespace zup {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kReconnectBudget = std::chrono::milliseconds(500);  // one attempt: CONNACK and presence sync
constexpr auto kWindowWaitLimit = std::chrono::seconds(30);  // a full window waits at most this long
constexpr auto kMarkerAgain = std::chrono::milliseconds(250);  // a start marker the broker dropped is sent again
// Presence is subscribed class by class, the classes programs talk to first: a flood of retained
// presence in one class then cannot crowd the others out of what the broker queues for us.
constexpr int kPresenceClasses[] = {kClassSimulator, kClassOperator, kClassInstance, kClassZup};

}  // namespace

BusConnection::BusConnection(Key, std::unique_ptr<BusTransport> transport, const BusIdentity& identity,
                             std::string instance, int ownClass)
    : transport_(std::move(transport)), clientId_(identity.key()), instance_(std::move(instance)), ownClass_(ownClass) {
  transport_->setReceiver([this](std::string_view topic, std::string_view payload) { received(topic, payload); });
}

std::unique_ptr<BusConnection> BusConnection::open(const BusOptions& options, int ownClass,
                                                   std::chrono::milliseconds budget) {
  return open(options, makeIdentity(ownClass, options.security.username), ownClass, budget);
}

std::unique_ptr<BusConnection> BusConnection::open(const BusOptions& options, const BusIdentity& identity,
                                                   int ownClass, std::chrono::milliseconds budget) {
  std::string will = options.announces ? presenceTopic(options.instance, ownClass, identity.key()) : std::string();
  auto transport =
      std::make_unique<MqttTransport>(MqttSession{identity.clientId, std::move(will), options.broker, options.security});
  return open(std::move(transport), identity, options, ownClass, budget);
}

std::unique_ptr<BusConnection> BusConnection::open(std::unique_ptr<BusTransport> transport,
                                                   const BusIdentity& identity, const BusOptions& options,
                                                   int ownClass, std::chrono::milliseconds budget) {
  const Clock::time_point deadline = Clock::now() + budget;
  auto link = std::make_unique<BusConnection>(Key(), std::move(transport), identity, options.instance, ownClass);
  link->features_ = options.features;
  link->segment_ = options.segment;
  link->lanes_ = options.lanes;
  link->announces_ = options.announces;
  link->lastAddress_ = std::max(0, options.addressesAfter);
  link->leftPeerKept_ = kLeftPeerMargin + std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::duration<double>(std::max(0.0, options.outageLimit)));
  if (!options.operatorUsers.empty()) link->trustOnly(kClassOperator, options.operatorUsers);
  if (!link->transport_->connectWithin(deadline)) return nullptr;
  if (!link->syncPresence(deadline)) {
    if (link->connected()) {
      std::fprintf(stderr, "zelq: the broker at %s did not hand over the presence table within %lld ms\n",
                   brokerName(options.broker).c_str(), static_cast<long long>(budget.count()));
    }
    return nullptr;
  }
  return link;
}

BusConnection::~BusConnection() { close(); }

// Start-up after CONNACK: subscribe, announce ourselves, then send a marker to our own inbox. The
// broker hands us the retained presence of every peer before the marker, so when the marker is
// back the presence table is complete.
bool BusConnection::syncPresence(Clock::time_point deadline) {
  std::vector<std::string> topics = {inboxFilter(instance_, clientId_, segment_)};
  // With a segment, the inbox without one too: a peer that knows no segments (the Python adapter)
  // still reaches us on a broker we share. A lane reads only its segment's: the rest is the main link's.
  if (!segment_.empty() && announces_) topics.push_back(inboxFilter(instance_, clientId_));
  for (int peerClass : kPresenceClasses) {
    // A run depends on simulators and reports to operator interfaces and instance receivers; the
    // other runs are none of its business, and their heartbeats would reach every run.
    if (ownClass_ == kClassZup && peerClass == kClassZup) continue;
    topics.push_back(presenceFilter(instance_, peerClass));
  }
  // Our own beats coming back show that the broker still delivers to us (dropStoppedPeers).
  if (ownClass_ == kClassZup) topics.push_back(presenceTopic(instance_, ownClass_, clientId_));
  for (const auto& [identity, address] : followed_) topics.push_back(sharedTopic(instance_, identity));
  if (!transport_->subscribe(topics)) return false;

  if (announces_ && !publishPresence()) return false;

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
  while (connected() && Clock::now() < deadline) {
    if (!publish(inbox, payload, false)) return false;
    if (transport_->runUntil([this] { return synced_; }, std::min(deadline, Clock::now() + kMarkerAgain))) return true;
  }
  return false;
}

bool BusConnection::service(bool knownReadable) {
  if (!connected()) reconnectIfDue();
  if (connected()) transport_->service(knownReadable, kMaxPacketsPerService);
  noteLinkState();
  return connected();
}

bool BusConnection::pump(int timeoutMs) {
  transport_->waitForInput(timeoutMs);
  return service();
}

// Outages ---

void BusConnection::reconnectIfDue() {
  Clock::time_point now = Clock::now();
  if (closing_) return;
  policy_.lost(now);
  if (!outageSince_) outageSince_ = now;
  if (!policy_.due(now)) return;
  if (reconnectWithin(now + kReconnectBudget)) {
    policy_.restored();
    ++reconnects_;
    return;
  }
  policy_.failed(Clock::now());
}

// The same client id and will as before; the presence table is read afresh, since peers may have
// come and gone meanwhile (a will fired while we were away reaches nobody).
bool BusConnection::reconnectWithin(Clock::time_point deadline) {
  synced_ = false;
  if (!transport_->reconnect()) return false;
  for (auto& [address, p] : peers_) p.present = false;
  presentPerUser_.clear();
  if (!transport_->runUntil([this] { return transport_->accepted(); }, deadline) || !syncPresence(deadline)) {
    return false;
  }
  for (auto& [address, p] : peers_) {
    if (p.present || !p.loggedOnToUs) continue;
    p.loggedOnToUs = false;
    logonEvents_.push_back({address, p.peerClass, false});
  }
  return true;
}

void BusConnection::noteLinkState() {
  if (!connected()) {
    if (!closing_) {
      policy_.lost(Clock::now());
      if (!outageSince_) outageSince_ = policy_.since();
    }
    return;
  }
  greetReturnedPeers();
  delivery_.sendAcksDue();
  dropSilentPeers();
  beatIfDue();
  dropStoppedPeers();
  forgetDeparted();
  if (!outageSince_) return;
  for (const auto& [address, p] : peers_) {
    if (p.weLoggedOn && !p.present) return;
  }
  outageSince_.reset();
}

// A peer whose presence is back after an outage (ours or its own): the log-on it had from us,
// then every message it had not confirmed, again (delivery keeps their numbers, so it drops those
// it had read already).
void BusConnection::greetReturnedPeers() {
  for (int address : std::exchange(returned_, {})) {
    if (peer(address) == nullptr) continue;
    if (slot(address).weLoggedOn) sendControl(address, ControlCode::Logon);
    if (slot(address).reporting) markReporting(address);
    delivery_.resend(address);
  }
}

// Sending ---

bool BusConnection::publish(const std::string& topic, const std::string& payload, bool retain, int expirySeconds) {
  if (payload.size() > kMaxMessageBytes) {
    ++oversizedSent_;
    return false;
  }
  return transport_->publish(topic, payload, retain, expirySeconds);
}

bool BusConnection::send(int address, const BusFrame& frame) {
  if (peer(address) == nullptr || slot(address).silent) return false;  // nothing to a ghost's inbox
  if (frame.isControl()) {
    return publish(inboxOf(slot(address)), encodeFrame(frame), false);
  }
  const Clock::duration waitLimit = slot(address).reporting ? Clock::duration(kReportingWaitLimit) : kWindowWaitLimit;
  return delivery_.send(address, frame, waitLimit);
}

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
    if (connected()) transport_->unsubscribe(topic);
    return;
  }
  if (peer(address) == nullptr) return;
  const std::string& identity = slot(address).clientId;
  followed_[identity] = address;
  if (connected()) transport_->subscribe({sharedTopic(instance_, identity)});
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
void BusConnection::close() {
  if (closing_) return;
  closing_ = true;
  transport_->setSendsWait(true);  // what is still queued, and the cleared presence, go out before we leave
  if (connected() && synced_ && announces_) publish(presenceTopic(instance_, ownClass_, clientId_), std::string(), true);
  transport_->close();
}

// Delivery's view of the peers ---

PeerDelivery* BusConnection::deliveryOf(int address) {
  auto found = peers_.find(address);
  return found != peers_.end() ? &found->second : nullptr;
}

bool BusConnection::present(int address) const {
  const BusPeer* p = peer(address);
  return p != nullptr && p->present;
}

const std::string& BusConnection::nameOf(int address) const { return peers_.find(address)->second.clientId; }

bool BusConnection::publishTo(int address, const std::string& payload) {
  return publish(inboxOf(slot(address)), payload, false);
}

// A peer whose lanes serve our segment reads us there, so that one of its connections holds all
// we exchange with it; anyone else reads us under its own segment.
std::string BusConnection::inboxOf(const BusPeer& to) const {
  const bool laned = !segment_.empty() && std::find(to.lanes.begin(), to.lanes.end(), segment_) != to.lanes.end();
  return inboxTopic(instance_, to.clientId, clientId_, laned ? segment_ : to.segment);
}

void BusConnection::hold(int address) {
  if (peer(address) != nullptr) delivery_.hold(slot(address));
}

void BusConnection::release(int address) {
  if (peer(address) != nullptr) delivery_.release(address, slot(address));
}

// Receiving (from inside the transport's service) ---

std::deque<BusMessage> BusConnection::takeMessages() { return std::exchange(messages_, {}); }

std::vector<LogonEvent> BusConnection::takeLogonEvents() { return std::exchange(logonEvents_, {}); }

void BusConnection::received(std::string_view topic, std::string_view payload) {
  if (payload.size() > kMaxMessageBytes) {
    ++oversizedReceived_;  // a broker without our size limit passed it on: not decoded
    return;
  }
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
  if (!delivery_.accept(sender, slot(sender), frame->sequence)) return;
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

void BusConnection::controlReceived(int sender, const BusFrame& frame) {
  BusPeer& p = slot(sender);
  switch (static_cast<ControlCode>(frame.opcode)) {
    case ControlCode::SyncMarker:
      if (p.clientId == clientId_ && integerItem(frame, 0) == syncNonce_) synced_ = true;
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
      delivery_.acknowledged(sender, p, frame);
      break;
    case ControlCode::AckRequest:
      delivery_.asked(sender, p);
      break;
    default:
      break;
  }
}

}  // namespace zup
