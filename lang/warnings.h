// lang/warnings.h: compile-time warnings over a compiled program: legal code that does something else than it seems to.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "lang/program_list.h"
#include "lang/token.h"

namespace zup {

// One finding: the script line it is about and what to tell the writer.
struct Warning {
  int32_t line = 0;
  std::string text;
  bool trap = false;  // one of the traps that cost a wrong run, which -strict refuses (lang/trap_warnings.h)

  bool operator==(const Warning&) const = default;
};

// Everything -warn reports about [program], compiled from [source], ordered by line (findings
// on one line keep the order of the checks). The program is only read: its records, links and
// trees stay as the compiler left them. [source] is read again where a tree cannot tell what was
// written (brackets leave no trace in a tree).
std::vector<Warning> findWarnings(ProgramList& program, std::string_view source);

// Writes each warning as "FILE:LINE: warning: TEXT" and a line end.
void printWarnings(std::ostream& out, std::string_view fileName, const std::vector<Warning>& warnings);

// Model variables as the script uses them, for checks against a simulator: each name (as
// written between the braces) with every line that names it, in order of first use. Names with
// a <substitution> cannot be checked before the run and are listed apart.
struct ModelVariableUse {
  std::string_view name;
  std::vector<int32_t> lines;  // ascending, each line once
};
struct ModelVariableUses {
  std::vector<ModelVariableUse> checkable;
  std::vector<ModelVariableUse> substituted;
};
ModelVariableUses collectModelVariableUses(ProgramList& program);

// The written form of an infix operator ("+", "==", "&&"); "?" for anything else.
std::string_view operatorSymbol(OperatorCode op);

}  // namespace zup
