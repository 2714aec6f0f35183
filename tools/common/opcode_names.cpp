// tools/common/opcode_names.cpp: one table of opcode names, read by the sniffer and the web console.
#include "tools/common/opcode_names.h"

namespace zup {

namespace {

struct OpcodeName {
  int opcode;
  std::string_view name;
};

constexpr OpcodeName kDataOpcodes[] = {
    {32, "status"},
    {48, "set"},
    {49, "set refused"},
    {64, "read"},  // also the type query (name@V_type) and the list request (name, -1)
    {65, "read many"},
    {201, "parse result"},
    {203, "action"},
    {205, "message"},
    {505, "script name"},
    {506, "script line"},
    {507, "script end"},
    {508, "line trace"},
    {509, "event registered"},
    {510, "ramp progress"},
    {511, "event check"},
    {512, "run start"},
    {513, "run done"},
    {514, "stop"},
    {515, "script transfer"},
};

constexpr OpcodeName kControlOpcodes[] = {
    {1, "presence"},
    {2, "log-on"},
    {3, "log-off"},
    {4, "sync marker"},
    {5, "ack"},
    {6, "ack request"},
};

template <size_t N>
std::string_view find(const OpcodeName (&table)[N], int opcode) {
  for (const OpcodeName& entry : table) {
    if (entry.opcode == opcode) return entry.name;
  }
  return "";
}

}  // namespace

std::string_view opcodeName(int opcode) { return find(kDataOpcodes, opcode); }

std::string_view controlOpcodeName(int opcode) { return find(kControlOpcodes, opcode); }

}  // namespace zup
