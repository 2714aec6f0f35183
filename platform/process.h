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

// What every program does first, so that a fault of its surroundings is a clear failure rather
// than a crash or lost output:
// - a closed standard input, output or error is reopened on /dev/null, so that the first files and
//   sockets the program opens never take their numbers and its output never lands in them;
// - an allocation that fails writes `outOfMemoryMessage` and a line end to standard error and ends
//   the process with exit code 1, instead of throwing (the message must outlive the process);
// - a write past the file size limit fails with an error, instead of killing the process.
void guardProcess(const char* outOfMemoryMessage);

}  // namespace zup
