// tools/common/bus_link.cpp: replies on top of the port.
#include "tools/common/bus_link.h"

#include "platform/bus_options.h"
#include "platform/msg_port.h"

#include <iostream>

namespace zup {

void replyTo(const zelqMsgPort& request, const std::vector<Item>& items) {
  zelqMsgPort out;
  pushItems(out, items);
  out.reply(request);
}

namespace {

const char* linkReporter = "";

void onLinkChange(bool up, const std::string& broker) {
  if (up) {
    std::cerr << linkReporter << ": back on the message bus at " << broker << std::endl;
  } else {
    std::cerr << linkReporter << ": lost the message bus at " << broker << "; reconnecting" << std::endl;
  }
}

void onLoss(uint64_t missing) {
  std::cerr << linkReporter << ": " << missing << " message(s) from peers went missing on the bus" << std::endl;
}

}  // namespace

void reportLinkChanges(const char* tool) {
  linkReporter = tool;
  zelqRegisterLinkState(onLinkChange);
  zelqRegisterLoss(onLoss);
}

std::string unreachableBusText(const std::vector<std::string>& args) {
  const BusOptions bus = busOptionsFrom(args);
  return "no message bus reachable at broker " + brokerName(bus.broker) + ", namespace " +
         bus.instance + " (set them with -host and -instance, or ZELQ_BROKER and ZELQ_INSTANCE)";
}

std::vector<std::string> argumentVector(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace zup
