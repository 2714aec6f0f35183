// tools/common/bus_link.cpp: replies on top of the port.
#include "tools/common/bus_link.h"

#include "platform/msg_port.h"

namespace zup {

void replyTo(const zelqMsgPort& request, const std::vector<Item>& items) {
  zelqMsgPort out;
  pushItems(out, items);
  out.reply(request);
}

std::vector<std::string> argumentVector(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace zup
