// app/parse_status.h: telling the operator interface how a compilation went (opcode 201).
#pragma once

#include <string_view>
#include "platform/protocol.h"

namespace zup {

// On a port of its own, logs on to the operator interface (its address goes to
// simLink().operatorAddress) and, when one answers, sends opcode 201 with the source name, the
// line of the last compile error (-1 on success) and the verdict text, then logs off.
void sendParseStatus(bool succeeded, std::string_view sourceName);

}  // namespace zup
