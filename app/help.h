// app/help.h: zup's --help and --version texts, from the tables of its options and environment variables.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zup {

// One line of a help table: a name (an option with its value, or an environment variable) and what it does.
struct HelpEntry {
  const char* name;
  const char* meaning;
};

// The environment variables zup reads, in the order docs/usage.md lists them.
const std::vector<HelpEntry>& environmentHelp();

// The full help: synopsis, options, environment variables, exit codes, where the documentation is.
std::string helpText();
// "zup " and the build's version, with a line end.
std::string versionText();

// The text to print for a command line that is exactly `zup --help` or `zup --version`; nothing
// for any other command line, which start-up reads as before.
std::optional<std::string> informationRequest(const std::vector<std::string>& args);

}  // namespace zup
