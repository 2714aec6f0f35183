// platform/protocol.h: every opcode zup, the simulator and the operator interface exchange, with its one name and items.
#pragma once

#include <string_view>

#include "platform/bus_frame.h"

namespace zup {

// ORDER PROTOCOL: the constants and kProtocol below list the same opcodes. docs/bus.md's opcode
// tables and examples/adapters/zup_protocol.py are checked against kProtocol
// (tests/platform/protocol_test.cpp), which also derives the Python names from `name`.

// Between zup and the simulator (class 0x10000).
inline constexpr int kOpStatus = 32;      // request, and a status the simulator sends on its own
inline constexpr int kOpSet = 48;         // one-way, to the simulator's class
inline constexpr int kOpSetRefused = 49;  // from the simulator, to the sender of a refused set
inline constexpr int kOpSetMany = 50;     // one-way: many sets, only to a simulator announcing kFeatureSetMany
inline constexpr int kOpRead = 64;        // request: a read, a type query (name@V_type) or a list (name, -1)
inline constexpr int kOpReadMany = 65;    // request: many reads, only to a simulator announcing kFeatureReadMany

// From zup to the operator interface (class 0x40000) and the instance receiver (0x400000).
inline constexpr int kOpParseResult = 201;
inline constexpr int kOpAction = 203;
inline constexpr int kOpMessage = 205;
inline constexpr int kOpScriptName = 505;
inline constexpr int kOpScriptLine = 506;
inline constexpr int kOpScriptEnd = 507;
inline constexpr int kOpLineTrace = 508;
inline constexpr int kOpEventRegistered = 509;
inline constexpr int kOpRampProgress = 510;
inline constexpr int kOpEventCheck = 511;
inline constexpr int kOpRunStart = 512;
inline constexpr int kOpRunDone = 513;
inline constexpr int kOpStop = 514;  // the other way: from the operator interface to a run
inline constexpr int kOpScriptTransfer = 515;

// The state item of a ramp progress message (510).
inline constexpr int kRampStarted = 1;
inline constexpr int kRampStepWritten = 2;
inline constexpr int kRampDone = 3;

// Who sends an opcode to whom.
enum class OpcodeRoute {
  SimulatorProtocol,  // zup and the simulator, either way (docs/bus.md, what a simulator must answer)
  ToOperator,         // zup to the operator interface or the instance receiver
  FromOperator,       // the operator interface to a run
  Control,            // the bus's own frames (flag 0x02), never seen by the program
};

// One opcode: its number, its one name (what the sniffer and the web console show, and what the
// docs call it), and its items in order as docs/bus.md lists them.
struct OpcodeInfo {
  int opcode;
  std::string_view name;
  OpcodeRoute route;
  std::string_view items;
};

inline constexpr OpcodeInfo kProtocol[] = {
    {kOpStatus, "status", OpcodeRoute::SimulatorProtocol,
     "request: none; reply and pushed status: model time (real), status (integer), three reals"},
    {kOpSet, "set", OpcodeRoute::SimulatorProtocol, "the name (text), then the value in the variable's type"},
    {kOpSetRefused, "set refused", OpcodeRoute::SimulatorProtocol,
     "the name (text), the reason (text), optionally the refused value"},
    {kOpSetMany, "set many", OpcodeRoute::SimulatorProtocol,
     "per set, in the order written: the name (text), then the value in the variable's type"},
    {kOpRead, "read", OpcodeRoute::SimulatorProtocol, "request: the name (text), a list request adds -1; reply: one item"},
    {kOpReadMany, "read many", OpcodeRoute::SimulatorProtocol,
     "request: the names (texts); reply: per name a count (integer) and that many items"},
    {kOpParseResult, "parse result", OpcodeRoute::ToOperator,
     "the source name (text), the line of the first error or -1 on success (integer), the result text"},
    {kOpAction, "action", OpcodeRoute::ToOperator, "the action text"},
    {kOpMessage, "message", OpcodeRoute::ToOperator, "the text of `message`, with its line end"},
    {kOpScriptName, "script name", OpcodeRoute::ToOperator, "the source name (text)"},
    {kOpScriptLine, "script line", OpcodeRoute::ToOperator,
     "line number from 1 (integer), the text without its line end (text; lines over 999 characters come in "
     "several pieces, each with its own number)"},
    {kOpScriptEnd, "script end", OpcodeRoute::ToOperator, "none"},
    {kOpLineTrace, "line trace", OpcodeRoute::ToOperator, "the line about to run (integer)"},
    {kOpEventRegistered, "event registered", OpcodeRoute::ToOperator,
     "the line of the `at`, `after` or `when` (integer)"},
    {kOpRampProgress, "ramp progress", OpcodeRoute::ToOperator,
     "the ramp's line (integer), state (integer): 1 started, 2 step written, 3 last step written"},
    {kOpEventCheck, "event check", OpcodeRoute::ToOperator,
     "none; sent after every check of a pending event block (every 200 ms)"},
    {kOpRunStart, "run start", OpcodeRoute::ToOperator, "none"},
    {kOpRunDone, "run done", OpcodeRoute::ToOperator, "none"},
    {kOpStop, "stop", OpcodeRoute::FromOperator, "none"},
    {kOpScriptTransfer, "script transfer", OpcodeRoute::ToOperator, "none"},
    {static_cast<int>(ControlCode::Presence), "presence", OpcodeRoute::Control,
     "class (integer), process id (integer), optionally feature bits (integer; see Peers, classes and "
     "addresses), then the heartbeat period in ms (integer; see Liveness), then the segment (text; with one, "
     "or empty before lanes, see Segments), then the segments of its lanes (list of texts; only with lanes, see "
     "Lanes)"},
    {static_cast<int>(ControlCode::Logon), "log-on", OpcodeRoute::Control, "none"},
    {static_cast<int>(ControlCode::Logoff), "log-off", OpcodeRoute::Control, "none"},
    {static_cast<int>(ControlCode::SyncMarker), "sync marker", OpcodeRoute::Control, "a random nonce (integer)"},
    {static_cast<int>(ControlCode::Ack), "ack", OpcodeRoute::Control,
     "the last sequence number read from that peer (integer), how many of that peer's messages were found "
     "missing in all (integer)"},
    {static_cast<int>(ControlCode::AckRequest), "ack request", OpcodeRoute::Control,
     "none; the peer answers with an ack at once"},
    {static_cast<int>(ControlCode::Lapsed), "lapsed", OpcodeRoute::Control,
     "none; a newcomer takes the peer as gone, a client that knows it ignores the frame (see Liveness)"},
};

// The entry of a data opcode (`control` false) or a control opcode; nullptr for one the system
// does not use.
constexpr const OpcodeInfo* findOpcode(int opcode, bool control) {
  for (const OpcodeInfo& info : kProtocol) {
    if (info.opcode == opcode && (info.route == OpcodeRoute::Control) == control) return &info;
  }
  return nullptr;
}

}  // namespace zup
