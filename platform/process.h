// platform/process.h: starting other programs, the pause before the process ends, and the guards every program sets up first.
#pragma once

#include <string_view>

namespace zup {

// Starts the program named by the first word of `commandLine` with the following words as its
// arguments, without a shell, and returns at once. The line is split by splitCommandLine, whose
// word 0 is always "zup": the program is its word 1. The program never becomes our zombie.
// Gives the program's pid, or 0 when it could not start; then `failure`, when given, receives the
// reason as an errno value (EINVAL for a line that names no program).
int exec_nowait(std::string_view commandLine, int* failure = nullptr);

// Pauses before an exit: ZUP_EXIT_PAUSE seconds when that is set to a whole number, else `seconds`.
void sleep(int seconds);

// The pause sleep(seconds) would make, in seconds.
int exitPauseSeconds(int seconds);

// Reopens a closed standard input, output or error on /dev/null, so that the first files and
// sockets the program opens never take their numbers and its output never lands in them.
void guardStandardDescriptors();

// From now on an allocation that fails writes `message` and a line end to standard error and ends
// the process with exit code 1, instead of throwing. `message` must outlive the process.
void exitOnOutOfMemory(const char* message);

}  // namespace zup
