// platform/bus_delivery.cpp: sequence numbers, the send window and its resending, confirmations and dropped duplicates.
#include "platform/bus_delivery.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace zup {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kAskAgain = std::chrono::seconds(1);  // a confirmation request may have been lost
constexpr int kWindowSliceMs = 10;

int msUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

bool Delivery::send(int address, const BusFrame& frame, Clock::duration waitLimit) {
  PeerDelivery* to = peers_.deliveryOf(address);
  if (to == nullptr) return false;
  if (!to->unsequenced) awaitWindow(address, waitLimit);
  to = peers_.deliveryOf(address);
  if (to == nullptr) return false;  // forgotten while we waited
  // For a peer that is away, or not waited on since it stopped confirming, only the newest
  // kWindow messages are kept to be sent again: a dead or hung peer costs bounded memory.
  while ((!peers_.present(address) || to->passedOver) && to->unconfirmed.size() >= kWindow) {
    to->unconfirmed.pop_front();
  }
  BusFrame numbered = frame;
  numbered.sequence = ++to->sentSeq;
  std::string payload = encodeFrame(numbered);
  if (!to->unsequenced) to->unconfirmed.emplace_back(numbered.sequence, payload);
  return peers_.publishTo(address, payload);
}

void Delivery::resend(int address) {
  const PeerDelivery* to = peers_.deliveryOf(address);
  if (to == nullptr) return;
  for (const auto& [sequence, payload] : to->unconfirmed) peers_.publishTo(address, payload);
}

// Holds a send while the peer has kWindow messages unconfirmed: asks it to confirm (again every
// second) and services the link meanwhile, for at most `waitLimit`.
void Delivery::awaitWindow(int address, Clock::duration waitLimit) {
  if (peers_.deliveryOf(address)->passedOver) return;
  const Clock::time_point start = Clock::now();
  Clock::time_point asked{};
  auto full = [&] {
    const PeerDelivery* p = peers_.deliveryOf(address);
    return peers_.linkUp() && p != nullptr && peers_.present(address) && p->sentSeq - p->ackedSeq >= kWindow;
  };
  while (full()) {
    const Clock::time_point now = Clock::now();
    if (now - start > waitLimit) {
      peers_.deliveryOf(address)->passedOver = true;
      break;
    }
    if (now - asked > kAskAgain) {
      peers_.sendControl(address, ControlCode::AckRequest, {});
      asked = now;
    }
    peers_.pump(kWindowSliceMs);
  }
}

bool Delivery::accept(int sender, PeerDelivery& from, uint32_t sequence) {
  if (sequence == 0) {
    // It confirms nothing, so what went to it before this showed stays unconfirmed for ever: it
    // is not kept to be sent again either (the peer could not drop it as read).
    from.unsequenced = true;
    from.unconfirmed.clear();
    return true;
  }
  if (sequence <= from.receivedSeq) return false;
  const uint32_t missing = sequence - from.receivedSeq - 1;
  from.lostFromIt += missing;
  lostFrom_ += missing;
  from.receivedSeq = sequence;
  if (++from.readSinceAck >= kAckEvery) acksDue_.push_back(sender);
  return true;
}

// A confirmation counts only from the peer our messages went to, and only for what it was sent:
// one confirming more than it was sent (by a peer that was sent nothing, say), or reporting more
// missing than it confirms, is forged and ignored.
void Delivery::acknowledged(int sender, PeerDelivery& to, const BusFrame& frame) {
  std::optional<int32_t> upTo = integerItem(frame, 0);
  std::optional<int32_t> lost = integerItem(frame, 1);
  if (!upTo || !lost) return;
  const uint32_t confirmed = static_cast<uint32_t>(*upTo);
  if (confirmed > to.sentSeq || static_cast<uint32_t>(*lost) > confirmed) {
    if (forgedAcks_++ == 0) {
      std::fprintf(stderr, "zelq: ignoring a confirmation from %s for messages it was not sent (such ones are counted)\n",
                   peers_.nameOf(sender).c_str());
    }
    return;
  }
  if (confirmed > to.ackedSeq) {
    to.passedOver = false;
    to.ackedSeq = confirmed;
  }
  while (!to.unconfirmed.empty() && to.unconfirmed.front().first <= to.ackedSeq) to.unconfirmed.pop_front();
  if (static_cast<uint32_t>(*lost) > to.lostToIt) {
    lostTo_ += static_cast<uint32_t>(*lost) - to.lostToIt;
    to.lostToIt = static_cast<uint32_t>(*lost);
  }
}

void Delivery::asked(int sender, PeerDelivery& from) {
  from.owesAck = true;
  acksDue_.push_back(sender);
}

void Delivery::sendAcksDue() {
  std::vector<int> due = std::exchange(acksDue_, {});
  std::sort(due.begin(), due.end());
  due.erase(std::unique(due.begin(), due.end()), due.end());
  for (int address : due) {
    PeerDelivery* p = peers_.deliveryOf(address);
    if (p == nullptr) continue;
    p->readSinceAck = 0;
    p->owesAck = p->owesAck && p->held > 0;
    // Held messages are the newest read (a program handles one sender's in order).
    const uint32_t handled = p->receivedSeq - std::min(p->held, p->receivedSeq);
    peers_.sendControl(address, ControlCode::Ack,
                       {BusItem::integer(static_cast<int32_t>(handled)),
                        BusItem::integer(static_cast<int32_t>(p->lostFromIt))});
  }
}

void Delivery::release(int sender, PeerDelivery& from) {
  if (from.held == 0) return;
  --from.held;
  const bool askedForAll = from.owesAck && from.held == 0;
  if ((++from.readSinceAck < kAckEvery && !askedForAll) || !peers_.linkUp()) return;
  acksDue_.push_back(sender);
  sendAcksDue();  // now: a sender with a full window waits for it, and our socket may stay quiet
}

bool Delivery::confirm(int address, std::chrono::milliseconds budget) {
  if (peers_.deliveryOf(address) == nullptr) return true;
  const Clock::time_point deadline = Clock::now() + budget;
  auto pending = [this, address] {
    const PeerDelivery* p = peers_.deliveryOf(address);
    return p != nullptr && peers_.present(address) && !p->unsequenced && p->ackedSeq != p->sentSeq;
  };
  if (pending()) peers_.sendControl(address, ControlCode::AckRequest, {});
  while (pending()) {
    if (!peers_.linkUp() || Clock::now() >= deadline) return false;
    peers_.pump(std::min(kWindowSliceMs, msUntil(deadline)));
  }
  return true;
}

}  // namespace zup
