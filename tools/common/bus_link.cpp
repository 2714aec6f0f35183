// tools/common/bus_link.cpp: replies on top of the port.
#include "tools/common/bus_link.h"

#include "platform/bus_options.h"
#include "platform/msg_port.h"

namespace zup {

void replyTo(const zelqMsgPort& request, const std::vector<Item>& items) {
  zelqMsgPort out;
  pushItems(out, items);
  out.reply(request);
}

std::string unreachableBusText(const std::vector<std::string>& args) {
  const BusOptions bus = busOptionsFrom(args);
  const bool v6 = bus.broker.host.find(':') != std::string::npos;
  const std::string host = v6 ? "[" + bus.broker.host + "]" : bus.broker.host;
  return "no message bus reachable at broker " + host + ":" + std::to_string(bus.broker.port) + ", namespace " +
         bus.instance + " (set them with -host and -instance, or ZELQ_BROKER and ZELQ_INSTANCE)";
}

std::vector<std::string> argumentVector(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace zup
