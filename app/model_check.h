// app/model_check.h: -check and -strict: the script's model variables typed by the simulator before any statement runs.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string_view>

#include "lang/program_list.h"
#include "lang/warnings.h"

namespace zup {

inline constexpr int64_t kDefaultReadyWaitSeconds = 20;

// How long -check and -strict wait for the simulator's status to become non-zero: the whole
// number of seconds (0 or more) in ZUP_CHECK_WAIT, else 20.
int64_t readyWaitSeconds();

// Dispatches events until the model status is non-zero; false, with "zup: the simulator's status
// did not become non-zero within N s" on standard error, once [limitSeconds] seconds have passed
// without that.
bool awaitSimulatorReady(int64_t limitSeconds);

// Writes "FILE:LINE: unknown model variable {NAME}" for every line of every name in [uses] whose
// record is still untyped; gives the number of such names.
size_t reportUnknownModelVariables(std::ostream& out, std::string_view fileName, const ModelVariableUses& uses);

// -check: logs on to the simulator, waits for it to be ready, types every model variable of
// [program] and reports each with its type on standard output, the unknown ones with their lines.
// Sets nothing, runs nothing, sends nothing to the operator interface. Gives the exit code: 0
// when every checkable name is known, 1 otherwise (also without a simulator or when it never
// becomes ready).
int checkAgainstSimulator(ProgramList& program);

// -strict, in place of the run-mode start-up's own start check (after the first status request):
// waits for the simulator to be ready and for the start check, then reports unknown names with
// their lines on standard error. True when the run may start.
bool strictStart(ProgramList& program);

}  // namespace zup
