// platform/bus_port.h: the inside of a message port, for the bus library and its tests.
#pragma once

#include <vector>

#include "platform/bus_connection.h"
#include "platform/msg_port.h"

namespace zup {

struct zelqMsgPort::State {
  std::vector<BusItem> outgoing;  // pushed items of the message being built
  BusMessage received;            // the message read through this port
  size_t cursor = 0;              // index of the next item of `received` to read
  bool ownsLink = false;          // this port's construction connected the process
  bool holds = false;             // `received` is held on the link until this port goes (zelqKeepMessage)
};

struct BusPortAccess {
  static zelqMsgPort::State& state(zelqMsgPort& port) { return *port.state_; }
  static const zelqMsgPort::State& state(const zelqMsgPort& port) { return *port.state_; }
};

// Makes `port` read `message` from its first item (the library's reply and handler ports; tests).
void loadMessage(zelqMsgPort& port, BusMessage message);

// Makes `link` the process's link to the bus, as the first port made with the argument vector
// does with the connection it opens (tests put an in-memory bus here); `owner` is that port.
void attachLink(std::unique_ptr<BusEndpoint> link, zelqMsgPort& owner, double outageLimit);

}  // namespace zup
