// tools/common/opcode_names.h: the readable name of each opcode the system uses on the bus (platform/protocol.h).
#pragma once

#include <string_view>

namespace zup {

// The name of a data opcode ("read", "line trace", ...); "" for one the system does not use.
std::string_view opcodeName(int opcode);

// The name of a control opcode (the bus's own frames: presence, log-on, log-off, sync marker).
std::string_view controlOpcodeName(int opcode);

}  // namespace zup
