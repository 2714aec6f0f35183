// sim/run_warnings.h: run-time warnings on standard error for model variables used while they have no type.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace zup {

// How a model variable without a type was used.
enum class UntypedUse { Read, Write };

// What the run-time warnings keep for one run.
struct RunWarningState {
  int32_t line = 0;                // script line of the statement running now (0 before the first)
  bool typeCheckRan = false;       // a start check has finished: an untyped record is unknown, not early
  std::set<std::string> reported;  // "<kind>:<name in lower case>" of every warning given
  std::map<std::string, int32_t> writeLines;  // "<model id>|<name in lower case>" -> line of its last write
};

// The run's record. A plain variable, not a function-local static: every statement notes its
// line here, and a guarded static would cost a check each time.
inline RunWarningState runWarningState;

inline RunWarningState& runWarnings() { return runWarningState; }

// Puts the record back to its start (tests).
void resetRunWarnings();

// The statement on [line] runs now; lines the compiler made (-1) leave the line as it was.
inline void noteRunLine(int32_t line) {
  if (line > 0) runWarnings().line = line;
}

// A model variable of the model [modelId] named [name] (prefix removed) was read or written while
// its record had no type. Writes "zup: line N: {NAME} ..." to standard error, once per variable
// and kind in a run: "read before the simulator was ready; 0 used" (or "written ...; no value
// sent") while no start check has finished, else "read, but the simulator does not know it; 0
// used" (or "written, ...; no value sent"). Changes nothing else.
void warnUntypedUse(std::string_view name, std::string_view modelId, UntypedUse use);

// A model variable is being written on the current line; a refusal of the value names that line.
void noteModelWrite(std::string_view name, std::string_view modelId);

// The simulator refused a value written to [name] of the model [modelId], saying [reason].
// Writes "zup: line N: {NAME} written, but the simulator refused the value: REASON" to standard
// error, N being the line of the variable's last write, once per variable and reason in a run.
void warnRefusedSet(std::string_view name, std::string_view modelId, std::string_view reason);

}  // namespace zup
