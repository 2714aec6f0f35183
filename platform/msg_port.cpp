// platform/msg_port.cpp: the message port: building and sending a message, logging on to peers, reading a received one item by item.
#include "platform/msg_port.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

#include "platform/bus_process.h"
#include "platform/settings.h"

namespace zup {
namespace {

const BusItem* nextItem(const zelqMsgPort::State& state) {
  const std::vector<BusItem>& items = state.received.frame.items;
  return state.cursor < items.size() ? &items[state.cursor] : nullptr;
}

bool isRealCode(int type) { return type == kItemReal || type == kItemRealAlt; }

// Whether `item` fits one letter pair of a template.
bool fitsTemplate(const BusItem& item, char type, char shape) {
  if (shape == 'v') {
    if (type == 'i') return item.type == kItemInteger;
    if (type == 'r') return isRealCode(item.type);
    if (type == 's') return item.type == kItemText;
    return false;
  }
  return shape == 'a' && type == 's' && item.type == kItemTextList;
}

}  // namespace

void loadMessage(zelqMsgPort& port, BusMessage message) {
  zelqMsgPort::State& state = BusPortAccess::state(port);
  state.received = std::move(message);
  state.cursor = 0;
}

// Construction ---

zelqMsgPort::zelqMsgPort(const std::vector<std::string>& args, int ownClass, int, int, int)
    : state_(std::make_unique<State>()) {
  if (bus().link) return;
  BusOptions options = busOptionsFrom(args);
  options.features = bus().features;
  options.lanes = bus().lanes;
  std::unique_ptr<BusConnection> link = BusConnection::open(options, ownClass);
  if (link) attachLink(std::move(link), *this, options.outageLimit);
}

zelqMsgPort::zelqMsgPort() : state_(std::make_unique<State>()) {}

zelqMsgPort::~zelqMsgPort() {
  if (state_->holds && bus().link) bus().link->release(state_->received.sender);
  if (state_->ownsLink) closeLink();
}

// Building and sending ---

void zelqMsgPort::push(int value) { state_->outgoing.push_back(BusItem::integer(value)); }
void zelqMsgPort::push(double value) { state_->outgoing.push_back(BusItem::real(value)); }
void zelqMsgPort::push(std::string_view text) { state_->outgoing.push_back(BusItem::text(std::string(text))); }
void zelqMsgPort::push(const std::vector<std::string>& texts) { state_->outgoing.push_back(BusItem::textList(texts)); }

int zelqMsgPort::write(int destination, int opcode, std::string_view modelId, int, bool) {
  awaitOutage();
  BusFrame frame = frameFrom(*state_, msg_time, opcode, modelId);
  int sent = 0;
  for (int peer : resolveAll(destination)) {
    if (bus().link && bus().link->send(peer, frame)) ++sent;
  }
  noteSchedulerWork();
  return sent > 0 ? 1 : 0;
}

int zelqMsgPort::writeShared(int opcode, std::string_view modelId) {
  BusFrame frame = frameFrom(*state_, msg_time, opcode, modelId);
  const bool sent = bus().link && bus().link->publishShared(frame);
  noteSchedulerWork();
  return sent ? 1 : 0;
}

int zelqMsgPort::reply(const zelqMsgPort& request, int opcode) {
  const BusMessage& asked = request.state_->received;
  BusFrame frame = frameFrom(*state_, msg_time, opcode != 0 ? opcode : asked.frame.opcode, asked.frame.modelIdText());
  if (!bus().link || asked.frame.requestId == 0 || asked.frame.isReply()) return 0;
  frame.flags = kFrameReply;
  frame.requestId = asked.frame.requestId;
  frame.modelId = asked.frame.modelId;
  const bool sent = bus().link->send(asked.sender, frame);
  noteSchedulerWork();
  return sent ? 1 : 0;
}

// Peers ---

// `report` (true for the operator interface) and the instance receiver's class make the peer a
// reporting target: it is asked to answer, dropped when it does not, and never waited on long.
int zelqMsgPort::log_on(int peerClass, int, const char*, bool report) {
  refresh();
  BusProcess& b = bus();
  if (!b.link) return 0;
  int address = b.link->findPeer(peerClass);
  if (address == 0) return 0;
  b.link->sendControl(address, ControlCode::Logon);
  if (report || peerClass == kClassInstance) b.link->markReporting(address);
  return address;
}

void zelqMsgPort::log_off(int address) {
  BusProcess& b = bus();
  if (b.link && b.link->peer(address) != nullptr) b.link->sendControl(address, ControlCode::Logoff);
}

int zelqMsgPort::is_user(int peerClass) {
  refresh();
  return bus().link && bus().link->findPeer(peerClass) != 0 ? 1 : 0;
}

// Reading ---

int zelqMsgPort::ctype() {
  const BusItem* item = nextItem(*state_);
  return item != nullptr ? item->type : 0;
}

int zelqMsgPort::pop(int& value, int fallback) {
  const BusItem* item = nextItem(*state_);
  if (item == nullptr || item->type != kItemInteger) {
    if (fallback != kPopDefault) value = fallback;
    return 0;
  }
  value = std::get<int32_t>(item->value);
  ++state_->cursor;
  return 1;
}

int zelqMsgPort::pop(double& value, int fallback) {
  const BusItem* item = nextItem(*state_);
  if (item == nullptr || !isRealCode(item->type)) {
    if (fallback != kPopDefault) value = fallback;
    return 0;
  }
  value = std::get<double>(item->value);
  ++state_->cursor;
  return 1;
}

int zelqMsgPort::pop(std::string& text, int, int size) {
  const BusItem* item = nextItem(*state_);
  if (item == nullptr || item->type != kItemText) return 0;
  const std::string& stored = std::get<std::string>(item->value);
  text = size >= 0 ? stored.substr(0, static_cast<size_t>(size)) : stored;
  ++state_->cursor;
  return 1;
}

int zelqMsgPort::pop(int& count, std::vector<std::string>& texts, int fallback, int size) {
  const BusItem* item = nextItem(*state_);
  if (item == nullptr || item->type != kItemTextList) {
    if (fallback != kPopDefault) count = fallback;
    return 0;
  }
  const auto& stored = std::get<std::vector<std::string>>(item->value);
  size_t kept = size >= 0 ? std::min(stored.size(), static_cast<size_t>(size)) : stored.size();
  texts.assign(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(kept));
  count = static_cast<int>(kept);
  ++state_->cursor;
  return 1;
}

int zelqMsgPort::seek(int whence, int count, int limit) {
  const int64_t size = static_cast<int64_t>(state_->received.frame.items.size());
  int64_t base = 0;
  switch (whence) {
    case 0: base = 0; break;
    case 1: base = static_cast<int64_t>(state_->cursor); break;
    case 2: base = size; break;
    default: return 0;
  }
  if (limit >= 0 && (count > limit || count < -limit)) return 0;
  int64_t target = base + count;
  if (target < 0 || target > size) return 0;
  state_->cursor = static_cast<size_t>(target);
  return 1;
}

int zelqMsgPort::check_template(std::string_view tmpl) {
  const std::vector<BusItem>& items = state_->received.frame.items;
  if (tmpl.size() % 2 != 0 || tmpl.size() / 2 != items.size() - state_->cursor) return 0;
  for (size_t i = 0; i < tmpl.size() / 2; ++i) {
    if (!fitsTemplate(items[state_->cursor + i], tmpl[2 * i], tmpl[2 * i + 1])) return 0;
  }
  return 1;
}

int zelqMsgPort::opcode() const { return state_->received.frame.opcode; }
int zelqMsgPort::sender() const { return state_->received.sender; }
int zelqMsgPort::senderClass() const { return state_->received.senderClass; }
double zelqMsgPort::receivedTime() const { return state_->received.frame.msgTime; }
std::string_view zelqMsgPort::modelId() const { return state_->received.frame.modelIdText(); }
uint32_t zelqMsgPort::requestId() const { return state_->received.frame.requestId; }
bool zelqMsgPort::isReply() const { return state_->received.frame.isReply(); }

int zelqFindNameOpcode(std::string_view name) {
  if (name.empty()) return 0;
  std::optional<std::string> text = vyxReadRegdbStrValue(0, "messages", name);
  if (!text) return 0;
  std::string_view digits = *text;
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
    base = 16;
  }
  int opcode = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), opcode, base);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || opcode <= 0) return 0;
  return opcode;
}

}  // namespace zup
