// platform/bus_process.h: the process's one link to the bus and what rides on it, shared by the port's files.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/bus_connection.h"
#include "platform/bus_port.h"
#include "platform/event_loop.h"
#include "platform/msg_port.h"

namespace zup {

// A blocking request in progress: who must answer, and the answer once it came.
struct Waiter {
  int peer = 0;
  std::optional<BusMessage> reply;
};

// A zelqRequest whose answer has not come yet.
struct PendingCallback {
  int peer = 0;
  zelqReplyCallback callback = nullptr;
  void* data = nullptr;
};

// The bus state of the process: its one connection and what rides on it.
struct BusProcess {
  std::unique_ptr<BusEndpoint> link;               // none while unconnected
  zelqMsgPort* owner = nullptr;                    // the port whose construction connected
  int watchedFd = -1;                              // the link's socket, watched by the event loop
  vyxTimeoutId keepalive = 0;                      // periodic service of the link
  bool exitHookSet = false;                        // zelqClose is registered with atexit
  zelqNonReplyHandler nonReply = nullptr;
  zelqLogonHandler logon = nullptr;
  zelqLinkHandler linkState = nullptr;
  zelqBusLostHandler busLost = nullptr;            // set: sends wait out an outage, up to outageLimit
  zelqLossHandler loss = nullptr;
  zelqWorkHandler schedulerWork = nullptr;
  uint64_t lossReported = 0;                       // lostFromPeers as last told to `loss`
  double outageLimit = kDefaultOutageLimitSeconds;
  bool linkUp = true;                              // as last reported to linkState
  bool dispatchOnArrival = false;
  bool sendsWait = true;                           // see zelqSendsWait
  uint32_t features = 0;                           // announced in our presence
  std::vector<std::string> lanes;                  // announced in our presence (zelqAnnounceLanes)
  uint32_t lastRequestId = 0;                      // ids grow by one, skipping 0
  std::deque<BusMessage> arrived;                  // for zelqScheduler, in arrival order
  std::unordered_map<uint32_t, Waiter> waiters;    // blocking requests, nested ones included
  std::unordered_map<uint32_t, PendingCallback> callbacks;
  std::deque<std::unique_ptr<zelqMsgPort>> replyPorts;  // newest last
};

BusProcess& bus();

inline constexpr double kLongestWaitSeconds = 1e6;  // longer limits are cut to this (keeps the clock arithmetic in range)

// The link's upkeep (bus_process.cpp) ---

// Lets the link go (the port that made it goes, zelqClose, resetBus).
void closeLink();

// Reads what is waiting on the socket (no wait) and sorts it; while the link is down, tries to
// bring it back when an attempt is due.
void refresh(bool knownReadable = false);
// Holds a send of a process that waits out outages (zup) until the link and the peers it logged
// on to are back, so that nothing it sends meanwhile goes nowhere.
void awaitOutage();
bool peerPresent(int address);
// Whether zelqScheduler has work: a message waits for it, a send waits for the socket, an outage lasts.
bool schedulerHasWork();
// Tells the program that zelqScheduler has work, when it has.
void noteSchedulerWork();
// The one peer a request goes to: the address itself, or the earliest present peer of a class.
// A peer that has gone gets no request: its answer could never come.
int resolveOne(int destination);
// Every peer a write goes to: the address itself, or every present peer of a class.
std::vector<int> resolveAll(int destination);
// The pushed items of `state` as a frame with this header; the items are taken.
BusFrame frameFrom(zelqMsgPort::State& state, double msgTime, int opcode, std::string_view modelId);

// Requests and dispatch (bus_requests.cpp) ---

// Sorts what the link has read: answers to blocking requests to their waiters, the rest to the
// scheduler's queue; log-on events to their handler.
void route();
// Hands on everything queued, one at a time from the front.
void runScheduler(int mask);

}  // namespace zup
