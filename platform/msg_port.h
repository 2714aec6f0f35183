// platform/msg_port.h: the message port: typed messages between zup, the simulator and the operator interface.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zup {

// Peer classes given to log_on, is_user and write, and the class of a port's own process.
inline constexpr int kClassSimulator = 0x10000;
inline constexpr int kClassOperator = 0x40000;
inline constexpr int kClassInstance = 0x400000;
inline constexpr int kClassZup = 0x800000;

// Feature bits a peer announces in its presence (zelqAnnounceFeatures, zelqPeerFeatures).
inline constexpr uint32_t kFeatureReadMany = 0x1;  // answers opcode 65, many reads in one request
inline constexpr uint32_t kFeatureSetMany = 0x2;   // takes opcode 50, many sets in one message
// A simulator: publishes its status once on its shared topic for the runs that follow it. A run:
// follows its simulator's shared topic, so a simulator with the bit sends it no status of its own.
inline constexpr uint32_t kFeatureStatusTopic = 0x4;
// A process whose presence lists the segments of its lanes (further connections, docs/bus.md,
// Lanes): a peer of one of those segments writes to it under that segment. Set by the bus itself
// from zelqAnnounceLanes.
inline constexpr uint32_t kFeatureLanes = 0x8;

// Item type codes as ctype() gives them.
inline constexpr int kItemInteger = 2;
inline constexpr int kItemReal = 3;
inline constexpr int kItemRealAlt = 11;
inline constexpr int kItemText = 7;
inline constexpr int kItemTextList = 18;

inline constexpr int kPopDefault = -99999;

// One port: an outgoing message being built, or a received message being read.
// The first port made with the argument vector connects the process to the bus; every other port
// (the default constructor) is a scratch port that sends through that connection.
class zelqMsgPort {
 public:
  // Registers the process under `ownClass`; the bus reads its own options (-host, -instance) from `args`.
  zelqMsgPort(const std::vector<std::string>& args, int ownClass, int a, int b, int c);
  zelqMsgPort();
  ~zelqMsgPort();
  zelqMsgPort(const zelqMsgPort&) = delete;
  zelqMsgPort& operator=(const zelqMsgPort&) = delete;

  // Outgoing items.
  void push(int value);
  void push(double value);
  void push(std::string_view text);
  void push(const char* text) { push(std::string_view(text)); }
  void push(const std::vector<std::string>& texts);  // a list of texts (code 18)

  double msg_time = 0.0;  // stamped on the next write

  // Sends the pushed items to an address from log_on or to a peer class; clears the items.
  int write(int destination, int opcode, std::string_view modelId, int flags = 0, bool wait = true);

  // Sends the pushed items once on this process's shared topic, as a plain message, to every
  // process that follows it (zelqFollowShared); unnumbered and never sent again. Clears the items.
  // Gives 1 when published.
  int writeShared(int opcode, std::string_view modelId);

  // Address of a peer of `peerClass`, or 0 when none is registered or the bus is not connected.
  // `report` marks a peer that is reported to and never depended on (the operator interface): it
  // is asked to answer and taken as gone when it does not, and a full window never holds us long.
  int log_on(int peerClass, int a = -1, const char* b = nullptr, bool report = false);
  void log_off(int address);
  int is_user(int peerClass);

  // Reading a received message, item by item. pop gives non-zero on success.
  int ctype();
  int pop(int& value, int fallback = kPopDefault);
  int pop(double& value, int fallback = kPopDefault);
  int pop(std::string& text, int fallback = kPopDefault, int size = -1);
  int pop(int& count, std::vector<std::string>& texts, int fallback = kPopDefault, int size = -1);
  int seek(int whence, int count, int limit);
  int check_template(std::string_view tmpl);

  // Header of a received message.
  int opcode() const;
  int sender() const;       // the sender's address
  int senderClass() const;  // the sender's class
  double receivedTime() const;  // msg_time of the received message
  std::string_view modelId() const;  // up to its first zero byte

  // Request ids: non-zero on a received request (and on its reply); 0 on a plain message.
  uint32_t requestId() const;
  bool isReply() const;

  // Answers `request` (a received request) with the pushed items: to its sender, with its request
  // id and model id, and with its opcode unless `opcode` is given. Gives non-zero when sent.
  int reply(const zelqMsgPort& request, int opcode = 0);

  struct State;  // the port's implementation (the bus library's own)

 private:
  friend struct BusPortAccess;
  std::unique_ptr<State> state_;
};

// Reply handling.
using zelqReplyCallback = void (*)(zelqMsgPort* reply, void* data, int status);
using zelqIdle = void (*)();
using zelqNonReplyHandler = void (*)(int opcode, zelqMsgPort* port);

// Sends the pushed items and waits for the reply, calling `idle` while waiting. Gives the reply
// port (kept by the library until the next request) or nullptr after `limitSeconds`.
zelqMsgPort* zelqRequestBlock(zelqMsgPort& port, int address, int opcode, std::string_view modelId,
                              double limitSeconds, zelqIdle idle);

// One request of zelqRequestAll: the items pushed on `port`, and its model id.
struct zelqBatchRequest {
  zelqMsgPort* port = nullptr;
  std::string_view modelId;
};

// Sends the requests one after the other, then waits for their replies as they come, calling
// `idle` while waiting. Each request is treated as zelqRequestBlock treats its one: no peer, no
// reply; a peer that goes ends its wait; what an outage swallowed (it, or its reply) the delivery
// layer sends again, with its sequence number, so the peer handles it once. Gives each request's reply port (the caller's), or nullptr where none came.
std::vector<std::unique_ptr<zelqMsgPort>> zelqRequestAll(std::span<const zelqBatchRequest> requests, int address,
                                                         int opcode, double limitSeconds, zelqIdle idle);

// Sends without waiting; `callback` runs later from zelqScheduler with the reply.
int zelqRequest(zelqMsgPort& port, int address, int opcode, std::string_view modelId,
                zelqReplyCallback callback, void* data);

// Handles the messages that have arrived: replies to their callbacks, all others to the non-reply handler.
void zelqScheduler(int mask);
// Whether the next zelqScheduler has work: a message waits for it, a send waits for the socket to
// take it (the scheduler services the link then), or an outage lasts (it tries the link again).
bool zelqSchedulerHasWork();
// `handler` runs when zelqScheduler has come to have work (see zelqSchedulerHasWork): a message was
// queued, a send was left waiting, an outage began. It runs where that happened, inside a read or
// a send, so it should do no more than arm a timeout that calls zelqScheduler.
using zelqWorkHandler = void (*)();
void zelqRegisterSchedulerWork(zelqWorkHandler handler);
void zelqRegisterNonReply(zelqNonReplyHandler handler);
// Moves the message that a non-reply handler was given into a port of the caller's, to be read
// and answered after the handler has returned; `port` is left holding nothing.
std::unique_ptr<zelqMsgPort> zelqKeepMessage(zelqMsgPort& port);

// Opcode of a named message (from the settings store), or 0 when the name is unknown.
int zelqFindNameOpcode(std::string_view name);

// Bus extras for peers and tools ---

// Whether the process is connected to the bus.
bool zelqConnected();

// Whether what was sent still waits for the socket to take it: the broker is reading us more slowly
// than we write (a program that answers many peers then answers later rather than wait in a send).
bool zelqSendsPending();
// When off, a send that the socket cannot take at once does not wait for it (up to 2 s when on, the
// default): the rest goes out as the link is serviced, and zelqSendsPending() says it waits.
void zelqSendsWait(bool on);

// Whether the peer at `address` is present on the bus now (what is waiting on the socket is read
// first, so a peer that has gone is seen gone as soon as its leave or will has reached us).
bool zelqPeerPresent(int address);

// Addresses of the peers that are logged on to this process, in the order they were first seen.
std::vector<int> zelqClients();

// `handler` runs (from the event loop, never inside a read) when a peer logs on to this process or
// logs off; a peer whose process ends while logged on gives a log-off.
using zelqLogonHandler = void (*)(int address, int peerClass, bool loggedOn);
void zelqRegisterLogon(zelqLogonHandler handler);

// Broker outages. A lost link is tried again with a back-off (100 ms doubling to 2 s); on its
// return the process subscribes, announces itself and logs on again to the peers it had logged
// on to. `handler` is told (from the event loop) when the link goes down and when it is back.
using zelqLinkHandler = void (*)(bool up, const std::string& broker);
void zelqRegisterLinkState(zelqLinkHandler handler);
// With a bus-lost handler (zup), every send and request waits while an outage lasts (the link
// down, or a peer logged on to not yet back), and the handler runs when the link has been down
// longer than the outage limit (-outage, [bus] outage_limit, 10 s); `broker` names it. Without
// one (the tools), sends during an outage go nowhere and the attempts never stop.
using zelqBusLostHandler = void (*)(const std::string& broker);
void zelqRegisterBusLost(zelqBusLostHandler handler);
// Whether an outage lasts: from the link's loss until it and every peer logged on to are back
// (or the outage limit has passed with the link back).
bool zelqBusOutage();

// Delivery: every data message carries a sequence number per sender and receiver; a sender keeps
// at most BusConnection::kWindow messages to one peer unconfirmed and sends them again when the
// peer returns after an outage (the receiver drops what it has read already). What still goes
// missing is counted: by the receiver, which reports it back to the sender in its confirmations.
uint64_t zelqLostToPeers();    // our messages that peers reported missing
uint64_t zelqLostFromPeers();  // peers' messages we found missing
// Confirmations ignored because their sender was not sent what they confirm or report missing
// (the first one is also said on standard error).
uint64_t zelqForgedAcks();
// Asks the peer at `address` to confirm everything sent to it so far and waits up to
// `limitSeconds`; gives whether it did (or had nothing to confirm, or has gone).
bool zelqConfirmDelivery(int address, double limitSeconds);
// Messages over the size limit (1 MiB of frame): refused before sending, dropped on receipt.
uint64_t zelqOversizedSent();
uint64_t zelqOversizedReceived();
// `handler` is told (from the event loop) how many more messages from peers were found missing.
using zelqLossHandler = void (*)(uint64_t missing);
void zelqRegisterLoss(zelqLossHandler handler);

// When on, zelqScheduler(0) runs as soon as a message has been read (for peers that answer
// requests); when off (the default) messages wait for the program's own zelqScheduler calls.
void zelqDispatchOnArrival(bool on);

// A peer's class (from its presence topic) and its bus identity "USER/NAME" ("" when the address
// is unknown); this process's own identity. The MQTT client id behind an identity is never shown.
int zelqPeerClass(int address);
std::string zelqPeerId(int address);
std::string zelqClientId();  // this process's own ("" while unconnected)

// The feature bits this process announces in its presence: taken by the connection made after the
// call, and announced again at once when already connected. 0 (the default) announces none.
void zelqAnnounceFeatures(uint32_t bits);
// The segments served by lanes of this process (further connections it opens itself, under its
// identity): announced in the presence of the connection made after the call, with kFeatureLanes.
void zelqAnnounceLanes(std::vector<std::string> segments);
// The feature bits of the peer at `address` as its presence announced them; 0 for a peer that
// announced none, one whose presence has gone, and an unknown address.
uint32_t zelqPeerFeatures(int address);

// Follows the shared topic of the peer at `address` (on), or stops (off): its messages there
// arrive as its other plain messages do (zelqScheduler, the non-reply handler), while we follow
// it, also after a reconnection.
void zelqFollowShared(int address, bool on);

// Leaves the bus: clears the presence and disconnects (also done at exit).
void zelqClose();

// Leaves the bus and forgets all handlers, pending requests and queued messages (tests).
void resetBus();

}  // namespace zup
