// sim/run_warnings.h: run-time warnings on standard error for model variables used while they have no type.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sim/set_batch.h"

namespace zup {

// How a model variable without a type was used.
enum class UntypedUse { Read, Write };

// A write of a model variable as it went out: its line, and its value as text (numbers in "%.17g").
struct SentWrite {
  int32_t line = 0;
  std::string value;
};
// How many writes of one variable are kept to find the line of a refused one.
inline constexpr size_t kKeptWrites = 4;

// What the run-time warnings keep for one run.
struct RunWarningState {
  int32_t line = 0;                // script line of the statement running now (0 before the first)
  bool typeCheckRan = false;       // a start check has finished: an untyped record is unknown, not early
  std::set<std::string> reported;  // "<kind>:<name in lower case>" of every warning given
  // "<model id>|<name in lower case>" -> its last writes, oldest first: line and value as sent
  std::map<std::string, std::vector<SentWrite>> writes;
};

// The run's record. A plain variable, not a function-local static: the statement loop notes lines
// here often, and a guarded static would cost a check each time.
inline RunWarningState runWarningState;

inline RunWarningState& runWarnings() { return runWarningState; }

// Puts the record back to its start (tests).
void resetRunWarnings();

// The statement on [line] runs now; lines the compiler made (-1) leave the line as it was. Held
// sets (sim/set_batch.h) count the statement.
inline void noteRunLine(int32_t line) {
  if (line > 0) runWarnings().line = line;
  if (heldSetCount != 0) countHeldSetStatement();
}

// A model variable of the model [modelId] named [name] (prefix removed) was read or written while
// its record had no type. Writes "zup: line N: {NAME} ..." to standard error, once per variable
// and kind in a run: "read before the simulator was ready; 0 used" (or "written ...; no value
// sent") while no start check has finished, else "read, but the simulator does not know it; 0
// used" (or "written, ...; no value sent"). Changes nothing else.
void warnUntypedUse(std::string_view name, std::string_view modelId, UntypedUse use);

// A model variable is being written on the current line with [value] (as text); a refusal of that
// value names this line.
void noteModelWrite(std::string_view name, std::string_view modelId, std::string value);

// The simulator refused the value [value] (as text, when it said which) written to [name] of the
// model [modelId], saying [reason]. Writes "zup: line N: {NAME} written, but the simulator refused
// the value: REASON" to standard error, once per variable and reason in a run. N is the line of
// the latest kept write of that value, else of the variable's latest write, else the line running.
void warnRefusedSet(std::string_view name, std::string_view modelId, std::string_view reason,
                    const std::optional<std::string>& value);

}  // namespace zup
