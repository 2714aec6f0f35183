// sim/start_check.h: the start check that types every registered model variable and reports the unknown ones.
#pragma once

#include <cstdint>

#include "eval/variable_table.h"
#include "platform/msg_port.h"

namespace zup {

inline constexpr int64_t kTypeCheckWaitSeconds = 20;

// Asks the simulator about every untyped record (in the table's walk order), waits up to 20
// seconds of the system clock for the replies while dispatching events (vyx1Event), then reports
// the records still untyped on standard error. Gives 1 when none is left untyped, else 0.
int32_t checkModelVariables();

// checkModelVariables without the report: asks, waits, and gives true when no record is left
// untyped.
bool typeModelVariables();

// Sends the type request for one untyped record and counts it; ignores typed records. Gives 1.
int32_t requestVariableType(VariableRecord& record);

// Reply handler of requestVariableType; `record` is the VariableRecord asked about.
void onVariableTypeReply(zelqMsgPort* reply, void* record, int status);

}  // namespace zup
