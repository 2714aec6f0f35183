// app/startup.h: start-up: options, legacy conversion, opening and compiling the script, parse-only verdict.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"

namespace zup {

// Writes the usage line to standard output. The caller ends the process with exit code 1.
void printUsage();

// Reads the options of `args` (argument 0 "zup", the source name last). Every argument from 1 on,
// option values and the source name included, is compared with the option names. Gives nothing
// when an option that needs a value is the last argument (the usage case).
std::optional<StartupSettings> readOptions(const std::vector<std::string>& args);

// True when `name` names a legacy command file: longer than four characters, ending in ".zuf" exactly.
bool isCommandFileName(std::string_view name);

// Runs start-up on `args` and gives the process's exit code: it stops after the compilation in
// parse-only mode or on failure, else echoes the arguments and hands over to startRun.
int startUp(std::vector<std::string> args);

}  // namespace zup
