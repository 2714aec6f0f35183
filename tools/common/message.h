// tools/common/message.h: a bus message as plain data, and its transfer to and from a port.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "platform/bus_frame.h"

namespace zup {

class zelqMsgPort;

using TextList = std::vector<std::string>;

// One item of a message: integer (code 2), real (3 or 11), text (7) or list of texts (18).
using Item = std::variant<int, double, std::string, TextList>;

// A message with its header, as the tools see it once it has left the port.
struct Message {
  int opcode = 0;
  int senderClass = 0;     // class of the sending process
  int sender = 0;          // the sender's address, usable as a write destination
  std::string modelId;     // three characters
  double msgTime = 0.0;    // msg_time stamped by the sender (0 when it set none)
  std::vector<Item> items;
};

// Takes every item off a received port, in order, with its header.
Message readMessage(int opcode, zelqMsgPort& port);

// The bytes the items take in a frame: per item its type code and value (integer 4, real 8, a
// text its length and bytes, a list its count and texts).
size_t itemBytes(const std::vector<Item>& items);

// The same from a frame as a connection received it, from the sender at `sender` of `senderClass`.
Message messageFrom(const BusFrame& frame, int sender, int senderClass);
// The items as a frame carries them.
std::vector<BusItem> busItems(const std::vector<Item>& items);

// Appends the items to an outgoing port.
void pushItems(zelqMsgPort& port, const std::vector<Item>& items);

}  // namespace zup
