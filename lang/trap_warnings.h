// lang/trap_warnings.h: the -warn checks for the traps that cost a wrong run, which -strict refuses.
#pragma once

#include <vector>

#include "lang/program_list.h"
#include "lang/warnings.h"

namespace zup {

// Appends, marked as traps: an else if written on one line; an event block that the sequential
// part holds back behind a wait or loop; a while loop that reads model variables and never waits;
// a script variable that is read and never assigned.
void findTrapWarnings(ProgramList& program, std::vector<Warning>& out);

}  // namespace zup
