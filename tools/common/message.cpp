// tools/common/message.cpp: moving items between a port and a Message.
#include "tools/common/message.h"

#include "platform/msg_port.h"

namespace zup {

namespace {

// Pops the next item by its type code; gives false at the end of the items or on a failed pop.
bool popItem(zelqMsgPort& port, std::vector<Item>& items) {
  switch (port.ctype()) {
    case kItemInteger: {
      int value = 0;
      if (!port.pop(value)) return false;
      items.emplace_back(value);
      return true;
    }
    case kItemReal:
    case kItemRealAlt: {
      double value = 0.0;
      if (!port.pop(value)) return false;
      items.emplace_back(value);
      return true;
    }
    case kItemText: {
      std::string text;
      if (!port.pop(text)) return false;
      items.emplace_back(std::move(text));
      return true;
    }
    case kItemTextList: {
      int count = 0;
      TextList texts;
      if (!port.pop(count, texts)) return false;
      items.emplace_back(std::move(texts));
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

Message readMessage(int opcode, zelqMsgPort& port) {
  Message message;
  message.opcode = opcode;
  message.senderClass = port.senderClass();
  message.sender = port.sender();
  message.modelId = std::string(port.modelId());
  message.msgTime = port.receivedTime();
  while (popItem(port, message.items)) {
  }
  return message;
}

Message messageFrom(const BusFrame& frame, int sender, int senderClass) {
  Message message;
  message.opcode = frame.opcode;
  message.senderClass = senderClass;
  message.sender = sender;
  message.modelId = std::string(frame.modelIdText());
  message.msgTime = frame.msgTime;
  for (const BusItem& item : frame.items) {
    std::visit([&message](const auto& value) { message.items.emplace_back(value); }, item.value);
  }
  return message;
}

namespace {

struct ToBusItem {
  BusItem operator()(int value) const { return BusItem::integer(value); }
  BusItem operator()(double value) const { return BusItem::real(value); }
  BusItem operator()(const std::string& text) const { return BusItem::text(text); }
  BusItem operator()(const TextList& texts) const { return BusItem::textList(texts); }
};

}  // namespace

std::vector<BusItem> busItems(const std::vector<Item>& items) {
  std::vector<BusItem> out;
  out.reserve(items.size());
  for (const Item& item : items) out.push_back(std::visit(ToBusItem{}, item));
  return out;
}

void pushItems(zelqMsgPort& port, const std::vector<Item>& items) {
  for (const Item& item : items) {
    std::visit([&port](const auto& value) { port.push(value); }, item);
  }
}

size_t itemBytes(const std::vector<Item>& items) {
  size_t bytes = 0;
  for (const Item& item : items) {
    bytes += 1;
    if (std::holds_alternative<int>(item)) bytes += 4;
    if (std::holds_alternative<double>(item)) bytes += 8;
    if (const auto* text = std::get_if<std::string>(&item)) bytes += 4 + text->size();
    if (const auto* list = std::get_if<TextList>(&item)) {
      bytes += 4;
      for (const std::string& text : *list) bytes += 4 + text.size();
    }
  }
  return bytes;
}

}  // namespace zup
