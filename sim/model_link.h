// sim/model_link.h: the simulator link: model variable reads, writes, type queries and lists over the bus.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "eval/model_link.h"
#include "eval/value.h"
#include "lang/statement.h"
#include "platform/msg_port.h"
#include "platform/protocol.h"

namespace zup {

inline constexpr double kModelRequestLimit = 30;  // limit of a waiting model variable request

// Simulator type codes in the reply to a type query.
inline constexpr int kSimTypeReal = 1;
inline constexpr int kSimTypeInteger = 5;
inline constexpr int kSimTypeText = 12;

// The longest text the link sends as a name; a longer one is refused with
// "zup: model variable name too long" on standard error and no request.
inline constexpr size_t kMaxWireNameLength = 255;

// The evaluator's view of the simulator, served over the bus to simulatorAddress.
class SimulatorLink : public ModelLink {
 public:
  std::optional<Value> readModelVariable(std::string_view name, std::string_view modelId,
                                         std::optional<ValueType> popType) override;
  std::vector<std::optional<Value>> readModelVariables(std::span<const ModelRead> reads) override;
  void writeModelVariable(std::string_view name, std::string_view modelId,
                          std::optional<ValueType> knownType, const Value& value) override;
  void flushWrites() override;
  double modelTime() override;
  void requestStatus() override;  // the waiting form
  int32_t modelStatus() override;
  void sendMessage(int opcode, std::string_view modelId, std::span<const Value> items) override;
  std::optional<Value> requestMessage(int opcode, std::string_view modelId, std::span<const Value> items) override;
};

// Makes the evaluator use the simulator link (one process-wide instance).
void installSimulatorLink();

// The type of the model variable `name` (prefix removed) as the simulator reports it for the
// name with "@V_unscaled..." cut off and "@V_type" appended: 1 real, 5 integer, 12 text; every
// other answer, and none, count as real.
ValueType queryModelVariableType(std::string_view name, std::string_view modelId);

// Fills a forlist statement's items from the simulator's list `name` (substitutions expanded,
// prefix kept, sent with the integer -1). Items are stored last-first with counter = itemCount,
// so a loop taking them from the last index down sees the reply's order. Anything but a list
// reply (code 18) leaves the list empty.
void fetchNameList(StatementRecord& statement, std::string_view name);

// Opcode 32 that is not a reply, as the run loop's non-reply handler passes it on. Accepted only
// from a peer of the simulator's class (and, once simulatorAddress is known, from that address):
// sets statusPushed and hands the port to onStatusMessage. Gives true when accepted.
bool onUnsolicitedStatus(zelqMsgPort* port);

// Opcode 49 from the simulator (the same checks as a status): a set it refused, with the name as
// sent and the reason, both texts, and the refused value as sent, when given. Warns through
// warnRefusedSet. Gives true when accepted.
bool onSetRefused(zelqMsgPort* port);

}  // namespace zup
