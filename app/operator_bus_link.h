// app/operator_bus_link.h: the operator link over the bus, to the addresses the run start logged on to.
#pragma once

#include "exec/operator_link.h"

namespace zup {

// Sends to operatorAddress and instanceAddress of the simulator link's state, each only while it
// is not 0, with model id "   "; stamped messages carry modelTime().
class OperatorBusLink : public OperatorLink {
 public:
  bool operatorConnected() override;
  bool instanceConnected() override;
  void scriptText(std::string_view sourceName, std::span<const std::string> pieces) override;
  void runStart() override;
  void runDone() override;
  void lineTrace(int32_t line) override;
  void eventRegistered(int32_t line) override;
  void eventChecked() override;
  void rampProgress(int32_t line, int32_t state) override;
  void message(std::string_view text) override;
  void instanceMessage(std::string_view text) override;
  void action(std::string_view text) override;
};

// Makes the run use the bus link (one process-wide instance); call once operatorAddress is known.
void installOperatorBusLink();

}  // namespace zup
