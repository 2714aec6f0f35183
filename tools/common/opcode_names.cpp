// tools/common/opcode_names.cpp: the opcode names of the protocol table, read by the sniffer and the web console.
#include "tools/common/opcode_names.h"

#include "platform/protocol.h"

namespace zup {

namespace {

std::string_view nameOf(int opcode, bool control) {
  const OpcodeInfo* info = findOpcode(opcode, control);
  return info ? info->name : std::string_view();
}

}  // namespace

std::string_view opcodeName(int opcode) { return nameOf(opcode, false); }

std::string_view controlOpcodeName(int opcode) { return nameOf(opcode, true); }

}  // namespace zup
