// platform/bus_delivery.h: delivery of data messages: sequence numbers, the send window, confirmations, dropping duplicates.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "platform/bus_frame.h"

namespace zup {

// Delivery with one peer, each way (docs/bus.md, Delivery). Kept in the peer's record.
struct PeerDelivery {
  uint32_t sentSeq = 0;       // the last sequence number we gave a message to it
  uint32_t ackedSeq = 0;      // the last one it confirmed having read
  uint32_t receivedSeq = 0;   // the last one we read from it
  uint32_t readSinceAck = 0;  // messages read from it (or released, below) since we last confirmed
  uint32_t held = 0;          // its messages read but kept by the program for later: not confirmed yet
  bool owesAck = false;       // it asked while some were held: confirmed again once none is
  uint32_t lostFromIt = 0;    // its messages that never reached us (gaps in its sequence)
  uint32_t lostToIt = 0;      // our messages it reported missing
  bool unsequenced = false;   // it sends without sequence numbers, so it confirms nothing either
  bool passedOver = false;    // a full window was not waited out; not waited on again until it confirms
  // Our messages it has not confirmed, encoded as they first went out: what is sent again keeps
  // its sequence number, so that the peer drops what it had read already.
  std::deque<std::pair<uint32_t, std::string>> unconfirmed;
};

// What delivery needs of the layer above it, which knows the peers and their inboxes.
class DeliveryPeers {
 public:
  virtual ~DeliveryPeers() = default;
  // The delivery record of the peer at `address`; nullptr once it is forgotten.
  virtual PeerDelivery* deliveryOf(int address) = 0;
  // Whether the peer is on the bus now (a full window is waited on only then).
  virtual bool present(int address) const = 0;
  virtual const std::string& nameOf(int address) const = 0;
  // Puts an encoded data frame into the peer's inbox as it stands.
  virtual bool publishTo(int address, const std::string& payload) = 0;
  virtual bool sendControl(int address, ControlCode code, std::vector<BusItem> items) = 0;
  // Services the link, waiting up to `timeoutMs` for input; gives whether the link is up.
  virtual bool pump(int timeoutMs) = 0;
  virtual bool linkUp() const = 0;
};

// The one layer that sends a data message again. Every data message to a peer carries the next
// sequence number of that pair and stays in the window until the peer confirms it; when the peer
// is back after an outage (ours, its own or the broker's) the window goes out again unchanged.
// A receiver hands on each number once, counts gaps as lost, and confirms every kAckEvery.
class Delivery {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr uint32_t kWindow = 256;   // unconfirmed messages to one peer before a send holds back
  static constexpr uint32_t kAckEvery = 64;  // a receiver confirms after this many messages

  explicit Delivery(DeliveryPeers& peers) : peers_(peers) {}
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;

  // Numbers `frame`, keeps it in the window and sends it. While the window is full the send holds
  // back (asking the peer to confirm) for at most `waitLimit`; a peer that stays silent that long
  // is passed over until it confirms something, so a hung peer cannot hang us.
  bool send(int address, const BusFrame& frame, Clock::duration waitLimit);
  // Sends the window again, in order and with the numbers it had (the peer is back).
  void resend(int address);
  // Forgets the window (the peer is taken as gone).
  void drop(PeerDelivery& to) { to.unconfirmed.clear(); }

  // A data message's sequence number from `sender`: false for one read already; a jump counts
  // the messages in between as lost. 0 marks a peer that sends without numbers.
  bool accept(int sender, PeerDelivery& from, uint32_t sequence);
  // A confirmation from `sender` (an Ack frame): applied when it is one for what it was sent.
  void acknowledged(int sender, PeerDelivery& to, const BusFrame& frame);
  // The peer asked for a confirmation (AckRequest).
  void asked(int sender, PeerDelivery& from);
  // Sends the confirmations that are due.
  void sendAcksDue();

  // A message of `from` that the program keeps to handle later, and its end: a confirmation
  // leaves out what is held, so a sender's window spans what the program has not handled yet.
  void hold(PeerDelivery& from) { ++from.held; }
  void release(int sender, PeerDelivery& from);

  // Asks the peer to confirm what it has not and waits up to `budget`; gives whether it did (true
  // when nothing was waiting, or the peer has gone or confirms nothing).
  bool confirm(int address, std::chrono::milliseconds budget);

  uint64_t lostToPeers() const { return lostTo_; }
  uint64_t lostFromPeers() const { return lostFrom_; }
  uint64_t forgedAcks() const { return forgedAcks_; }

 private:
  void awaitWindow(int address, Clock::duration waitLimit);

  DeliveryPeers& peers_;
  std::vector<int> acksDue_;  // peers owed a confirmation
  uint64_t lostTo_ = 0;
  uint64_t lostFrom_ = 0;
  uint64_t forgedAcks_ = 0;
};

}  // namespace zup
