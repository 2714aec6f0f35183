// platform/bus_presence.cpp: the presence directory: peers and their addresses, our presence and heartbeat, trust, ghosts.
#include "platform/bus_connection.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "platform/msg_port.h"

namespace zup {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxPeers = 0xffff;  // peers known at one time
constexpr int kFirstClassValue = 0x10000;  // addresses skip the class values, which are powers of two from here
// A beat a little early counts as due, so that a caller servicing every period sends every period.
constexpr auto kBeatSlack = std::chrono::milliseconds(100);
constexpr auto kStopCheckEvery = std::chrono::milliseconds(100);  // how often the peers' beats are checked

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

// The heartbeat period a presence frame announces (its fourth item, in ms), 0 for none.
std::chrono::milliseconds presenceBeatPeriod(const BusFrame& frame) {
  const int32_t ms = integerItem(frame, 3).value_or(0);
  if (ms <= 0) return std::chrono::milliseconds(0);
  return std::min<std::chrono::milliseconds>(std::chrono::milliseconds(ms), BusConnection::kLongestBeatPeriod);
}

// The segment a presence frame announces: its fifth item when that is a text, else none.
std::string presenceSegment(const BusFrame& frame) {
  if (frame.items.size() < 5) return {};
  const auto* text = std::get_if<std::string>(&frame.items[4].value);
  return text != nullptr ? *text : std::string();
}

// The lane segments a presence frame announces: its sixth item, a list of texts, with kFeatureLanes.
std::vector<std::string> presenceLanes(const BusFrame& frame) {
  if (frame.items.size() < 6 || (integerItem(frame, 2).value_or(0) & kFeatureLanes) == 0) return {};
  const auto* list = std::get_if<std::vector<std::string>>(&frame.items[5].value);
  return list != nullptr ? *list : std::vector<std::string>();
}

// The feature bits of a presence frame: its third item when that is an integer, else none (a peer
// that predates them announces class and pid only).
uint32_t presenceFeatures(const BusFrame& frame) {
  return static_cast<uint32_t>(integerItem(frame, 2).value_or(0));
}

}  // namespace

// Our presence frame: class, pid, and the feature bits when there are any (a reader that knows
// none takes the first two items only).
bool BusConnection::publishPresence() {
  BusFrame announce;
  announce.flags = kFrameControl;
  announce.opcode = static_cast<int32_t>(ControlCode::Presence);
  announce.items = {BusItem::integer(ownClass_), BusItem::integer(static_cast<int32_t>(getpid()))};
  // Feature bits (0 for none) and the heartbeat period: readers that know neither take class and
  // pid, readers that know features only take the third item.
  const uint32_t features = features_ | (lanes_.empty() ? 0 : kFeatureLanes);
  announce.items.push_back(BusItem::integer(static_cast<int32_t>(features)));
  announce.items.push_back(BusItem::integer(static_cast<int32_t>(kBeatPeriod.count())));
  // The segment, only when there is one (or lanes follow: then an empty text for none, which
  // readers that predate lanes take as no segment); without either the frame is what it always was.
  if (!segment_.empty() || !lanes_.empty()) announce.items.push_back(BusItem::text(segment_));
  if (!lanes_.empty()) announce.items.push_back(BusItem::textList(lanes_));
  beatAt_ = Clock::now();
  ++beatsSent_;
  return publish(presenceTopic(instance_, ownClass_, clientId_), encodeFrame(announce), true, beatExpirySeconds());
}

int BusConnection::beatExpirySeconds() {
  return static_cast<int>(std::chrono::ceil<std::chrono::seconds>(kBeatPeriod * kBeatsMissed).count());
}

void BusConnection::beatIfDue() {
  if (synced_ && announces_ && Clock::now() - beatAt_ >= kBeatPeriod - kBeatSlack) publishPresence();
}

void BusConnection::announceFeatures(uint32_t bits) {
  if (bits == features_) return;
  features_ = bits;
  if (connected() && synced_ && announces_) publishPresence();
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
// never comes back, and a long-lived simulator meets a new zup every run. One whose messages we
// have read is kept leftPeerKept() first: a will fires for a peer whose link was cut, too, and
// when it is back it sends its unconfirmed messages again, which we must know to have read.
void BusConnection::forgetIfDone(int address) {
  BusPeer& p = slot(address);
  if (p.present || p.loggedOnToUs || p.weLoggedOn || !p.unconfirmed.empty()) return;
  const Clock::time_point now = Clock::now();
  if (p.receivedSeq != 0 && (!p.leftAt || now - *p.leftAt < leftPeerKept_)) {
    if (!p.leftAt) {
      p.leftAt = now;
      departed_.push_back(address);
    }
    return;
  }
  addressOfId_.erase(p.clientId);
  peers_.erase(address);
}

// The peers kept after they left: forgotten once leftPeerKept() has passed without their return.
void BusConnection::forgetDeparted() {
  if (departed_.empty()) return;
  const Clock::time_point now = Clock::now();
  std::vector<int> waiting;
  for (int address : std::exchange(departed_, {})) {
    BusPeer* p = peers_.count(address) != 0 ? &slot(address) : nullptr;
    if (p == nullptr || !p->leftAt) continue;  // forgotten, or back
    if (now - *p->leftAt < leftPeerKept_) {
      waiting.push_back(address);
    } else {
      forgetIfDone(address);
    }
  }
  departed_.insert(departed_.end(), waiting.begin(), waiting.end());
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
    p.leftAt.reset();
    if (!p.present) {
      ++presentPerUser_[userOf(clientId)];
      p.silent = false;  // asked again when it is a reporting target that never answered
    }
    p.present = true;
    p.peerClass = peerClass;
    p.features = presenceFeatures(*frame);
    p.beatPeriod = presenceBeatPeriod(*frame);
    p.segment = presenceSegment(*frame);
    p.lanes = presenceLanes(*frame);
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
  delivery_.drop(p);
  if (p.loggedOnToUs) {
    p.loggedOnToUs = false;
    logonEvents_.push_back({address, p.peerClass, false});
  }
}

}  // namespace zup
