// platform/process.h: starting other programs and the pause before the process ends.
#pragma once

#include <string_view>

namespace zup {

// Starts the program named by the first word of `commandLine` (split as splitCommandLine splits)
// without a shell and returns at once. Gives the child's pid, or 0 when it could not start.
int exec_nowait(std::string_view commandLine);

// Pauses before an exit: ZUP_EXIT_PAUSE seconds when that is set to a whole number, else `seconds`.
void sleep(int seconds);

// The pause sleep(seconds) would make, in seconds.
int exitPauseSeconds(int seconds);

}  // namespace zup
