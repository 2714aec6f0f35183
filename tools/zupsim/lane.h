// tools/zupsim/lane.h: a lane: a further bus connection, on a thread of its own, serving the runs of one segment.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/bus_connection.h"
#include "tools/common/message.h"
#include "tools/zupsim/sim_options.h"
#include "tools/zupsim/simulator.h"

namespace zup {

// What serving one message gave: the answer's items (none: no answer) and a refused set.
struct Served {
  std::optional<std::vector<Item>> answer;
  std::optional<SetRefusal> refused;
};

// A lane of the simulator (docs/zupsim.md, Lanes). Its connection shares the identity of the main
// link, announces no presence and sets no will, and reads the simulator's inbox under its segment,
// where the runs of that segment write since the main link's presence lists the lane; everything
// the simulator sends those runs (answers, refusals, its status for those that do not follow the
// shared topic, and the bus's own confirmations) goes back through it, so that one connection holds
// the whole delivery record of each run it serves. It has its own thread, which alone uses the
// connection; the model is reached only through `serve`, which the simulator runs under its lock,
// once for all that one read of the connection brought.
class Lane {
 public:
  // Handles messages (set-many already taken apart) in order, giving what each one gave; called
  // from the lane's thread.
  using Serve = std::function<std::vector<Served>(const std::vector<Message>& messages)>;

  // Connects on the caller's thread as `identity` ("USER/NAME", the main link's) with `options`
  // (the main link's, with the lane's broker and segment); nothing when the broker cannot be
  // reached, as for the main link. `statusTopic`: the runs that announce kFeatureStatusTopic take
  // the status from the shared topic, not from the lane.
  // Lane `number` (from 1) gives its peers the addresses from number x kAddressRange on, so that an
  // address (in the journal, say) names one peer of the whole simulator.
  static constexpr int kAddressRange = 1 << 24;  // kMostLanes ranges fit below the largest int
  static std::unique_ptr<Lane> open(const LaneOption& given, int number, BusOptions options, const std::string& identity,
                                     bool statusTopic, Serve serve);
  ~Lane();  // stops the thread and waits for it, then leaves the bus
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

  void start();
  const std::string& segment() const { return segment_; }
  // Hands the lane a status to send to its runs that take it alone (from any thread).
  void postStatus(std::vector<Item> items, double modelTime);
  // Runs logged on through the lane, and how many of them follow the shared topic.
  size_t clients() const { return clients_.load(); }
  size_t followers() const { return followers_.load(); }

 private:
  struct Status {
    std::vector<Item> items;
    double modelTime = 0.0;
  };

  Lane(std::string segment, std::unique_ptr<BusConnection> link, bool statusTopic, Serve serve);
  void run();
  void wake();
  void noteLinkState();
  void takeLogons();
  void handle(std::deque<BusMessage> received);
  void answer(const BusMessage& request, const Message& one, const Served& served);
  void sendStatus();

  std::string segment_;
  std::unique_ptr<BusConnection> link_;
  bool statusTopic_;
  Serve serve_;
  int wakeFd_ = -1;  // an eventfd: the thread is woken to stop or to send a status
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> clients_{0};
  std::atomic<size_t> followers_{0};
  std::mutex statusMutex_;
  std::optional<Status> status_;  // posted, not sent yet
  // The lane's thread only: its clients (address: whether it follows the shared topic).
  std::map<int, bool> logged_;
  bool up_ = true;
};

// A connection that serves the lane: the main link's options with the lane's broker and segment,
// no presence of its own, nothing announced.
BusOptions laneOptions(BusOptions main, const LaneOption& given, int number);

}  // namespace zup
