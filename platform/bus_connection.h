// platform/bus_connection.h: the port's link to the bus: the presence directory over delivery and transport.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/bus_delivery.h"
#include "platform/bus_endpoint.h"
#include "platform/bus_frame.h"
#include "platform/bus_options.h"
#include "platform/bus_reconnect.h"
#include "platform/bus_transport.h"

namespace zup {

// A data message as received: the sender (by this connection's address for it) and the frame.
struct BusMessage {
  int sender = 0;       // address of the sending client
  int senderClass = 0;  // its class as announced in its presence, 0 when it never announced one
  BusFrame frame;
};

// A peer log-on (loggedOn) or log-off seen by this connection; a peer that vanishes while logged on
// gives a log-off too.
struct LogonEvent {
  int address = 0;
  int peerClass = 0;
  bool loggedOn = false;
};

// A client known to this connection. Addresses are given on first sight and never reused; a
// peer that has left and is owed nothing is forgotten. Its delivery record (sequence numbers and
// window, platform/bus_delivery.h) is the base.
struct BusPeer : PeerDelivery {
  std::string clientId;  // its bus identity, "USER/NAME" (BusIdentity::key)
  int peerClass = 0;     // from its presence; kept after it leaves
  bool present = false;  // its presence is currently retained on the broker
  uint32_t features = 0;  // feature bits of its presence (an integer after class and pid); 0 when none or gone
  // Heartbeat (docs/bus.md, Liveness): the period its presence announces (its fourth item), 0 for a
  // peer that never re-announces itself, and when we last heard from it (a beat or any message).
  std::chrono::milliseconds beatPeriod{0};
  std::chrono::steady_clock::time_point heardAt{};
  std::string segment;  // the segment its presence announces (its fifth item); kept after it leaves
  std::vector<std::string> lanes;  // the segments its lanes serve (its sixth item, with kFeatureLanes); kept after it leaves
  bool loggedOnToUs = false;
  bool weLoggedOn = false;  // we sent it a log-on; sent again when its presence returns

  // Liveness (docs/bus.md, Liveness): a retained presence may outlive its process.
  bool reporting = false;   // a reporting target (operator interface, instance receiver): never waited on long
  bool answered = false;    // something has come from it: its process lived (a ghost never answers)
  bool silent = false;      // asked after a log-on and never answered: its presence is taken as gone
  std::optional<std::chrono::steady_clock::time_point> askedAt;  // when the unanswered question went out
  std::optional<std::chrono::steady_clock::time_point> leftAt;   // when it left, while it is kept after that
};

// The port's link to the bus: the presence directory (peers, their addresses, presence, log-ons
// and liveness) over the delivery layer (platform/bus_delivery.h), which sends data messages, and
// the transport (platform/bus_transport.h), which holds the session. Used from one thread: the
// owner services it when its socket is readable, and every send writes at once.
class BusConnection : public BusEndpoint, private DeliveryPeers {
 public:
  // Connects over MQTT, announces the presence and waits for the presence of the peers already
  // there. Gives nothing when the broker cannot be reached within about `budget`.
  static std::unique_ptr<BusConnection> open(const BusOptions& options, int ownClass,
                                             std::chrono::milliseconds budget = std::chrono::milliseconds(1000));
  // The same under a given identity: a lane (options.announces false) shares the identity of the
  // process's main link under a client id of its own (laneIdentity).
  static std::unique_ptr<BusConnection> open(const BusOptions& options, const BusIdentity& identity, int ownClass,
                                             std::chrono::milliseconds budget = std::chrono::milliseconds(1000));
  // The same over a transport of the caller's, made for `identity` with the will topic
  // presenceTopic(options.instance, ownClass, identity.key()) (none for a lane).
  static std::unique_ptr<BusConnection> open(std::unique_ptr<BusTransport> transport, const BusIdentity& identity,
                                             const BusOptions& options, int ownClass,
                                             std::chrono::milliseconds budget = std::chrono::milliseconds(1000));
  ~BusConnection() override;  // clears the presence and disconnects
  BusConnection(const BusConnection&) = delete;
  BusConnection& operator=(const BusConnection&) = delete;

  bool connected() const override { return transport_->connected(); }
  const BrokerAddress& broker() const override { return transport_->broker(); }

  // Outages. A lost link is tried again (with the back-off of ReconnectPolicy) by service(); on
  // reconnecting, the client subscribes, announces itself and syncs the presence table again,
  // and sends its log-on again to every peer it had logged on to once that peer is back. An
  // outage lasts from the loss until the link is back and every such peer is present again.
  bool linkDown() const override { return policy_.down(); }
  std::optional<std::chrono::steady_clock::time_point> outageSince() const override { return outageSince_; }
  void endOutage() override { outageSince_.reset(); }  // stop waiting for peers that have not come back
  unsigned reconnects() const override { return reconnects_; }  // how often the link came back
  int socket() const override { return transport_->socket(); }
  // This process's bus identity, "USER/NAME"; the MQTT client id behind it is not shown.
  const std::string& clientId() const override { return clientId_; }
  const std::string& instance() const { return instance_; }
  int ownClass() const { return ownClass_; }
  // The feature bits our presence announces; a change is announced at once when connected.
  void announceFeatures(uint32_t bits) override;

  // Reads the packets that are waiting (at most kMaxPacketsPerService; just one when the caller
  // knows the socket is readable), writes what is queued and keeps the link alive; while the
  // link is down, tries to reconnect when an attempt is due. Gives whether the link is up.
  static constexpr int kMaxPacketsPerService = 64;
  bool service(bool knownReadable = false) override;
  // Waits up to `timeoutMs` for input, then as service().
  bool pump(int timeoutMs) override;

  // Whether sends wait for the socket to take them (the broker reads us more slowly than we write).
  bool sendsPending() const override { return transport_->sendsPending(); }
  // Whether a send that the socket cannot take at once waits for it (up to 2 s, the default) or
  // leaves the rest to the next service.
  void setSendsWait(bool on) override { transport_->setSendsWait(on); }

  // Sends to one peer's inbox. Gives false when the address is unknown or the link is down.
  bool send(int address, const BusFrame& frame) override;
  bool sendControl(int address, ControlCode code, std::vector<BusItem> items = {}) override;

  // Shared topics (docs/bus.md, Shared topics): a plain data frame published once on our own shared
  // topic, for every process that follows us; unnumbered, never confirmed nor sent again.
  bool publishShared(const BusFrame& frame) override;
  // Follows (or stops following) the shared topic of the peer at `address`: its frames there are
  // received as its plain messages (replies and control frames there are dropped). Followed
  // topics are subscribed again after a reconnection.
  void followShared(int address, bool on) override;

  // Peers.
  int addressOf(std::string_view clientId);  // gives an address on first sight
  const BusPeer* peer(int address) const override;
  int findPeer(int peerClass) const override;  // the earliest-seen present peer of the class, 0 when none
  std::vector<int> presentPeers(int peerClass) const override;
  std::vector<int> clients() const override;  // peers logged on to this connection, in address order

  // Trust. With a list for a class, a presence of that class from any other user is ignored (its
  // process is no peer of that class here) and said once per user on standard error.
  void trustOnly(int peerClass, std::vector<std::string> users);
  // A peer we report to and never depend on: a log-on to it asks it to answer, and when it does
  // not within kAnswerLimit its presence is taken as gone (a retained ghost); a full window holds a
  // send to it at most kReportingWaitLimit.
  void markReporting(int address) override;
  static constexpr auto kAnswerLimit = std::chrono::seconds(3);
  // Heartbeats: our presence is published again every kBeatPeriod, retained and (on an MQTT v5
  // broker) expiring after kBeatsMissed periods; a peer announcing a period that nothing has come
  // from for kBeatsMissed of them is taken as gone, whatever its broker's will did.
  static constexpr auto kBeatPeriod = std::chrono::milliseconds(1000);
  static constexpr int kBeatsMissed = 3;
  static constexpr auto kLongestBeatPeriod = std::chrono::seconds(60);  // a longer announced one counts as this
  uint64_t beatsSent() const { return beatsSent_; }
  bool protocolV5() const { return transport_->protocolV5(); }  // the broker took MQTT v5 (message expiry)
  static constexpr auto kReportingWaitLimit = std::chrono::seconds(1);
  // Presences kept per user; more from one user are ignored (and said once per user).
  static constexpr size_t kMaxPresencesPerUser = 256;
  uint64_t refusedPresences() const { return refusedPresences_; }
  // A peer that left after sending us numbered messages is kept for the bus's outage limit and
  // kLeftPeerMargin more, so that what it sends again on its return is known as read: a cut link
  // fires its will as a leave does, and the peer comes back within its own outage limit or not at
  // all (peers of one bus share that setting). Client ids never come back, so a kept peer costs
  // its record and nothing else.
  static constexpr auto kLeftPeerMargin = std::chrono::seconds(2);
  std::chrono::milliseconds leftPeerKept() const { return leftPeerKept_; }
  // Confirmations from a peer that was not sent what they confirm (or report lost): ignored.
  uint64_t forgedAcks() const override { return delivery_.forgedAcks(); }

  // Data messages and log-on events since the last take, in arrival order.
  std::deque<BusMessage> takeMessages() override;
  std::vector<LogonEvent> takeLogonEvents() override;

  // Frames refused because they did not decode (tests and diagnostics).
  size_t malformedCount() const { return malformed_; }
  size_t knownPeers() const { return peers_.size(); }

  // Messages over kMaxMessageBytes: refused before they are sent, and dropped when received.
  static constexpr size_t kMaxMessageBytes = 1 << 20;
  uint64_t oversizedSent() const override { return oversizedSent_; }
  uint64_t oversizedReceived() const override { return oversizedReceived_; }

  // Delivery (platform/bus_delivery.h). A sender holds back (servicing the link) while kWindow of
  // its messages to one peer are unconfirmed, so that the broker never has to queue more than that
  // for a slow reader.
  static constexpr uint32_t kWindow = Delivery::kWindow;
  static constexpr uint32_t kAckEvery = Delivery::kAckEvery;
  // Messages of ours that peers reported missing, and messages of peers we found missing.
  uint64_t lostToPeers() const override { return delivery_.lostToPeers(); }
  uint64_t lostFromPeers() const override { return delivery_.lostFromPeers(); }
  // A data message of `address` that the program keeps to handle later (hold), and its end (release).
  void hold(int address) override;
  void release(int address) override;
  // Asks the peer at `address` to confirm what it has not, and waits up to `budget` for it;
  // gives whether it did (true when nothing was waiting, or the peer has gone or confirms nothing).
  bool confirm(int address, std::chrono::milliseconds budget) override { return delivery_.confirm(address, budget); }

 private:
  struct Key {};  // only open() makes connections

 public:
  BusConnection(Key, std::unique_ptr<BusTransport> transport, const BusIdentity& identity, std::string instance,
                int ownClass);

 private:
  // Delivery's view of the peers (DeliveryPeers).
  PeerDelivery* deliveryOf(int address) override;
  bool present(int address) const override;
  const std::string& nameOf(int address) const override;
  bool publishTo(int address, const std::string& payload) override;
  std::string inboxOf(const BusPeer& to) const;  // the topic of `to`'s inbox for a message from us
  bool linkUp() const override { return transport_->connected(); }

  // The link's life (bus_connection.cpp).
  bool syncPresence(std::chrono::steady_clock::time_point deadline);
  bool awaitMarker(std::chrono::steady_clock::time_point deadline);
  void reconnectIfDue();
  bool reconnectWithin(std::chrono::steady_clock::time_point deadline);
  void noteLinkState();
  void greetReturnedPeers();
  bool publish(const std::string& topic, const std::string& payload, bool retain, int expirySeconds = 0);
  void close();
  void received(std::string_view topic, std::string_view payload);
  void sharedReceived(const std::string& from, std::string_view payload);
  void controlReceived(int sender, const BusFrame& frame);

  // The presence directory (bus_presence.cpp).
  int nextAddress();  // 0 when none is left
  BusPeer& slot(int address) { return peers_.find(address)->second; }  // a known address only
  void forgetIfDone(int address);
  void forgetDeparted();
  bool publishPresence();
  static int beatExpirySeconds();  // the message expiry of a beat: kBeatsMissed periods
  void beatIfDue();
  void presenceChanged(const std::string& clientId, int peerClass, std::string_view payload);
  bool presenceAllowed(const std::string& clientId, int peerClass, BusPeer* known);
  void answeredBy(int address);
  void dropSilentPeers();
  void takeAsGone(int address);
  void dropStoppedPeers();
  void markGone(BusPeer& p, int address);

  std::unique_ptr<BusTransport> transport_;
  Delivery delivery_{*this};
  ReconnectPolicy policy_;
  std::optional<std::chrono::steady_clock::time_point> outageSince_;
  unsigned reconnects_ = 0;
  bool closing_ = false;
  std::vector<int> returned_;      // peers back on the bus: log on again, send what they missed
  std::vector<int> departed_;      // peers that left and are kept a while (forgetIfDone)
  std::chrono::milliseconds leftPeerKept_ = kLeftPeerMargin;  // how long (leftPeerKept)
  uint64_t oversizedSent_ = 0;
  uint64_t oversizedReceived_ = 0;
  std::string clientId_;
  std::string instance_;
  int ownClass_ = 0;
  uint32_t features_ = 0;          // announced in our presence after class and pid, when not 0
  std::string segment_;            // announced in our presence and carried by our inbox topics, when set
  std::vector<std::string> lanes_;  // announced in our presence: the segments our lanes serve
  bool announces_ = true;          // false for a lane: no presence of its own (BusOptions::announces)
  bool synced_ = false;            // the start marker came back: the presence table is complete
  int32_t syncNonce_ = 0;
  std::map<int, BusPeer> peers_;   // by address, which grows with every newcomer
  int lastAddress_ = 0;
  std::unordered_map<std::string, int> addressOfId_;
  std::deque<BusMessage> messages_;
  std::vector<LogonEvent> logonEvents_;
  size_t malformed_ = 0;
  std::map<int, std::vector<std::string>> trusted_;  // class: the only users whose presence of it counts
  std::set<std::string> toldUsers_;                   // users whose ignored presences were reported
  std::map<std::string, int> followed_;               // identity -> address of each peer whose shared topic we follow
  std::unordered_map<std::string, size_t> presentPerUser_;
  uint64_t refusedPresences_ = 0;
  std::chrono::steady_clock::time_point beatAt_{};  // when our presence last went out
  std::chrono::steady_clock::time_point echoAt_{};  // when it last came back from the broker
  std::chrono::steady_clock::time_point stopCheckAt_{};  // when the peers' beats were last checked
  uint64_t beatsSent_ = 0;
};

}  // namespace zup
