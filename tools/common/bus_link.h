// tools/common/bus_link.h: small helpers between the tools and the bus.
#pragma once

#include <string>
#include <vector>

#include "tools/common/message.h"

namespace zup {

class zelqMsgPort;

// Sends `items` back to the sender of `request` as the reply to it.
void replyTo(const zelqMsgPort& request, const std::vector<Item>& items);

// Makes the tool say on standard error when it loses the bus and when it is back on it
// ("<tool>: lost the message bus at HOST:PORT; reconnecting", "<tool>: back on the message bus at
// HOST:PORT"), and when messages from peers went missing ("<tool>: N message(s) from peers went
// missing on the bus"). `tool` must outlive the process's use of the bus.
void reportLinkChanges(const char* tool);

// Why a tool cannot start: "no message bus reachable at broker HOST:PORT, namespace NS" with the
// broker and namespace that the port tried for `args`, and where they come from.
std::string unreachableBusText(const std::vector<std::string>& args);

// Command-line arguments as a vector (the port reads its own options from it).
std::vector<std::string> argumentVector(int argc, char** argv);

}  // namespace zup
