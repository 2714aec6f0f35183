// tools/common/tool_options.h: command-line options of the tools, read from one table per tool.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zup {

// One option of a tool. An option with a `valueName` takes the next argument as its value.
struct OptionSpec {
  std::string_view name;       // with its dash: "-speed"
  std::string_view valueName;  // empty for a switch
  std::string_view help;
};

// The bus options: read by the port itself from the argument vector; listed so that the tools
// accept them, skip their values and show them in --help.
inline constexpr OptionSpec kBusOptions[] = {
    {"-host", "HOST[:PORT]", "broker to connect to (else ZELQ_BROKER, the settings store, localhost:1883)"},
    {"-instance", "NAME", "bus namespace (else ZELQ_INSTANCE, else the default namespace)"},
    {"-outage", "SECONDS", "how long a lost broker is waited for by a run (default 10; the tools never stop trying)"},
    {"-user", "NAME", "user name for the broker (else ZELQ_USER, the settings store)"},
    {"-password-file", "FILE", "file whose first line is the password (else ZELQ_PASSWORD_FILE, ZELQ_PASSWORD, ...)"},
    {"-cafile", "FILE", "CA certificate: connect with TLS (else ZELQ_CAFILE, the settings store)"},
    {"-certfile", "FILE", "client certificate for TLS (else ZELQ_CERTFILE, the settings store)"},
    {"-keyfile", "FILE", "key of the client certificate (else ZELQ_KEYFILE, the settings store)"},
    {"-segment", "NAME", "bus segment of this host, carried by inbox topics (else ZELQ_SEGMENT, the settings store)"},
};

struct ParsedArgs {
  std::vector<std::pair<std::string, std::string>> options;  // name and value ("" for a switch), in order
  std::vector<std::string> positional;
  bool help = false;     // -h, -help or --help was given
  bool version = false;  // --version was given
  std::string error;   // the first problem, empty when none
};

// Reads args[1..] against `specs` and kBusOptions. Option names are matched exactly.
ParsedArgs parseToolArgs(const std::vector<std::string>& args, std::span<const OptionSpec> specs);

// The --help text: the synopsis line, then one line per option (the tool's, then the bus's).
std::string usageText(std::string_view synopsis, std::span<const OptionSpec> specs);

// "NAME VERSION" and a line end: the tool's name and the build's version.
std::string versionLine(std::string_view toolName);

// A number read from a whole option value; nothing when the value is not all number.
std::optional<double> parseNumber(std::string_view text);
std::optional<int> parseInteger(std::string_view text);

}  // namespace zup
