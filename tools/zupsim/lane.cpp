// tools/zupsim/lane.cpp: a lane's thread: reading its connection, serving what comes, sending the answers and the status.
#include "tools/zupsim/lane.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <iostream>

#include "platform/msg_port.h"
#include "platform/protocol.h"

namespace zup {
namespace {

constexpr int kIdleMs = 1000;      // the connection is serviced at least this often (keepalive, beats)
constexpr int kLinkDownMs = 100;   // while its link is down, reconnection attempts are checked this often

}  // namespace

BusOptions laneOptions(BusOptions main, const LaneOption& given, int number) {
  if (given.broker) main.broker = *given.broker;
  main.segment = given.segment;
  main.lanes.clear();
  main.features = 0;
  main.announces = false;
  main.addressesAfter = number * Lane::kAddressRange;
  return main;
}

std::unique_ptr<Lane> Lane::open(const LaneOption& given, int number, BusOptions options, const std::string& identity,
                                 bool statusTopic, Serve serve) {
  std::unique_ptr<BusConnection> link =
      BusConnection::open(laneOptions(std::move(options), given, number), laneIdentity(identity), kClassSimulator);
  if (!link) return nullptr;
  return std::unique_ptr<Lane>(new Lane(given.segment, std::move(link), statusTopic, std::move(serve)));
}

Lane::Lane(std::string segment, std::unique_ptr<BusConnection> link, bool statusTopic, Serve serve)
    : segment_(std::move(segment)), link_(std::move(link)), statusTopic_(statusTopic), serve_(std::move(serve)),
      wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Lane::~Lane() {
  stop_ = true;
  wake();
  if (thread_.joinable()) thread_.join();
  const uint64_t missing = link_->lostFromPeers();
  if (missing > 0) {
    std::cerr << "zupsim: lane " << segment_ << ": " << missing << " message(s) from peers went missing on the bus"
              << std::endl;
  }
  link_.reset();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void Lane::start() { thread_ = std::thread([this] { run(); }); }

void Lane::wake() {
  const uint64_t one = 1;
  if (wakeFd_ >= 0) (void)!write(wakeFd_, &one, sizeof one);
}

void Lane::postStatus(std::vector<Item> items, double modelTime) {
  {
    std::lock_guard<std::mutex> lock(statusMutex_);
    status_ = Status{std::move(items), modelTime};
  }
  wake();
}

void Lane::run() {
  while (!stop_) {
    const int socket = link_->socket();
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {socket, POLLIN, 0}};
    poll(fds, socket >= 0 ? 2 : 1, socket >= 0 ? kIdleMs : kLinkDownMs);
    if (fds[0].revents & POLLIN) {
      uint64_t count = 0;
      (void)!read(wakeFd_, &count, sizeof count);
    }
    if (stop_) break;
    link_->service();
    noteLinkState();
    takeLogons();
    handle(link_->takeMessages());
    sendStatus();
  }
}

void Lane::noteLinkState() {
  const bool up = link_->connected();
  if (up == up_) return;
  up_ = up;
  const std::string broker = brokerName(link_->broker());
  if (up) {
    std::cerr << "zupsim: lane " << segment_ << ": back on the message bus at " << broker << std::endl;
  } else {
    std::cerr << "zupsim: lane " << segment_ << ": lost the message bus at " << broker << "; reconnecting" << std::endl;
  }
}

void Lane::takeLogons() {
  for (const LogonEvent& event : link_->takeLogonEvents()) {
    if (event.loggedOn) {
      const BusPeer* peer = link_->peer(event.address);
      logged_[event.address] = statusTopic_ && peer != nullptr && (peer->features & kFeatureStatusTopic) != 0;
    } else {
      logged_.erase(event.address);
    }
  }
  size_t following = 0;
  for (const auto& [address, follows] : logged_) following += follows ? 1 : 0;
  clients_ = logged_.size();
  followers_ = following;
}

// What one read brought: served together (a set-many set by set), then the answers to their senders.
void Lane::handle(std::deque<BusMessage> received) {
  if (received.empty()) return;
  std::vector<Message> singles;
  std::vector<size_t> from;  // the received message of each single one
  for (size_t i = 0; i < received.size(); ++i) {
    for (Message& one : asSingleMessages(messageFrom(received[i].frame, received[i].sender, received[i].senderClass))) {
      singles.push_back(std::move(one));
      from.push_back(i);
    }
  }
  const std::vector<Served> served = serve_(singles);
  for (size_t k = 0; k < singles.size(); ++k) answer(received[from[k]], singles[k], served[k]);
}

void Lane::answer(const BusMessage& request, const Message& one, const Served& served) {
  if (served.answer && request.frame.requestId != 0 && !request.frame.isReply()) {
    BusFrame reply;
    reply.flags = kFrameReply;
    reply.opcode = request.frame.opcode;
    reply.requestId = request.frame.requestId;
    reply.modelId = request.frame.modelId;
    reply.items = busItems(*served.answer);
    link_->send(request.sender, reply);
  }
  if (served.refused) {
    BusFrame refusal;
    refusal.opcode = kOpSetRefused;
    refusal.setModelId(one.modelId);
    refusal.items = busItems({served.refused->name, served.refused->reason, served.refused->value});
    link_->send(request.sender, refusal);
  }
}

void Lane::sendStatus() {
  std::optional<Status> status;
  {
    std::lock_guard<std::mutex> lock(statusMutex_);
    status = std::exchange(status_, std::nullopt);
  }
  if (!status) return;
  BusFrame frame;
  frame.opcode = kOpStatus;
  frame.msgTime = status->modelTime;
  frame.setModelId(kBlankModelId);
  frame.items = busItems(status->items);
  for (const auto& [address, follows] : logged_) {
    if (!follows) link_->send(address, frame);
  }
}

}  // namespace zup
