// app/operator_bus_link.cpp: line traces, events, ramp progress, messages and the script text as bus messages.
#include "app/operator_bus_link.h"

#include "platform/msg_port.h"
#include "platform/protocol.h"
#include "sim/link_state.h"
#include "sim/status.h"

namespace zup {

namespace {

// A message being built for one peer: sent by `to`, only while that peer's address is not 0.
class Outgoing {
 public:
  // Each object owns a port and carries one message. Without the stamp, the port's message time is
  // left as the port set it.
  explicit Outgoing(bool stamped) {
    if (stamped) port_.msg_time = modelTime();
  }
  // Returns the object itself so that calls chain; items are pushed in the order of the calls.
  Outgoing& item(int value) {
    port_.push(value);
    return *this;
  }
  Outgoing& item(std::string_view text) {
    port_.push(text);
    return *this;
  }
  // With address 0 the message is dropped silently, so the senders below need no connection test.
  void to(int address, int opcode) {
    if (address != 0) port_.write(address, opcode, blankModelId, 0, true);
  }

 private:
  zelqMsgPort port_;
};

// The address is read from the shared link state at each use, so a change of log-on takes effect
// with the next message.
int operatorAddress() { return simLink().operatorAddress; }
int instanceAddress() { return simLink().instanceAddress; }

}  // namespace

bool OperatorBusLink::operatorConnected() { return operatorAddress() != 0; }

bool OperatorBusLink::instanceConnected() { return instanceAddress() != 0; }

// Sends start, name, numbered pieces and end, each as its own message: two pieces make five
// messages.
void OperatorBusLink::scriptText(std::string_view sourceName, std::span<const std::string> pieces) {
  if (operatorAddress() == 0) return;
  Outgoing(false).to(operatorAddress(), kOpScriptTransfer);
  Outgoing(false).item(sourceName).to(operatorAddress(), kOpScriptName);
  int number = 0;
  // Numbers start at 1 and go before the text of the piece.
  for (const std::string& piece : pieces) Outgoing(false).item(++number).item(piece).to(operatorAddress(), kOpScriptLine);
  Outgoing(false).to(operatorAddress(), kOpScriptEnd);
}

void OperatorBusLink::runStart() { Outgoing(true).to(operatorAddress(), kOpRunStart); }

void OperatorBusLink::runDone() { Outgoing(true).to(operatorAddress(), kOpRunDone); }

void OperatorBusLink::lineTrace(int32_t line) { Outgoing(true).item(line).to(operatorAddress(), kOpLineTrace); }

// Carries no model time, unlike lineTrace, which sends the same kind of item.
void OperatorBusLink::eventRegistered(int32_t line) {
  Outgoing(false).item(line).to(operatorAddress(), kOpEventRegistered);
}

void OperatorBusLink::eventChecked() { Outgoing(false).to(operatorAddress(), kOpEventCheck); }

void OperatorBusLink::rampProgress(int32_t line, int32_t state) {
  Outgoing(true).item(line).item(state).to(operatorAddress(), kOpRampProgress);
}

void OperatorBusLink::message(std::string_view text) { Outgoing(true).item(text).to(operatorAddress(), kOpMessage); }

// Uses the same opcode as message, but goes to the instance and without a time stamp.
void OperatorBusLink::instanceMessage(std::string_view text) {
  Outgoing(false).item(text).to(instanceAddress(), kOpMessage);
}

void OperatorBusLink::action(std::string_view text) { Outgoing(false).item(text).to(instanceAddress(), kOpAction); }

// The object is static because only its address is handed over, and it must outlive this call.
void installOperatorBusLink() {
  static OperatorBusLink link;
  setOperatorLink(&link);
}

}  // namespace zup
