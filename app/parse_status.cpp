// app/parse_status.cpp: the compile result message to the operator interface.
#include "app/parse_status.h"

#include <string>

#include "lang/diagnostics.h"
#include "platform/msg_port.h"
#include "sim/link_state.h"

namespace zup {
namespace {

// Pushes the error line and "Parsing failed - error:\n<message>\nAt line: <line>".
void pushFailure(zelqMsgPort& port) {
  const std::optional<LastError> error = lastError();
  const int line = error ? error->line : -1;
  const std::string_view message = error ? error->message : std::string_view();
  port.push(line);
  port.push("Parsing failed - error:\n" + std::string(message) + "\nAt line: " + std::to_string(line));
}

}  // namespace

void sendParseStatus(bool succeeded, std::string_view sourceName) {
  zelqMsgPort port;
  int& operatorAddress = simLink().operatorAddress;
  operatorAddress = port.log_on(kClassOperator, -1, nullptr, false);
  if (operatorAddress == 0) return;
  port.push(sourceName);
  if (succeeded) {
    port.push(-1);
    port.push("ZUP file parsed successfully");
  } else {
    pushFailure(port);
  }
  port.write(operatorAddress, kOpParseResult, blankModelId, 0, true);
  port.log_off(operatorAddress);
}

}  // namespace zup
