// tools/common/tool_options.cpp: the table-driven option reader and the usage text of the tools.
#include "tools/common/tool_options.h"

#include <charconv>

#include "platform/bus_options.h"
#include "platform/version.h"

namespace zup {

namespace {

const OptionSpec* findOption(std::string_view name, std::span<const OptionSpec> specs) {
  for (const OptionSpec& description : specs) {
    if (description.name == name) return &description;
  }
  for (const OptionSpec& description : kBusOptions) {
    if (description.name == name) return &description;
  }
  return nullptr;
}

bool isBusOption(const OptionSpec* description) {
  return description >= std::begin(kBusOptions) && description < std::end(kBusOptions);
}

// Appends piece by piece: a literal added to a temporary string is an insert at its front,
// which GCC 12 at -O2 reports as an overlapping copy (-Wrestrict).
void appendOptionLine(std::string& out, const OptionSpec& description) {
  std::string head = "  ";
  head.append(description.name);
  if (!description.valueName.empty()) head.append(" ").append(description.valueName);
  if (head.size() < 24) head.resize(24, ' ');
  out.append(head).append(" ").append(description.help).append("\n");
}

}  // namespace

ParsedArgs parseToolArgs(const std::vector<std::string>& args, std::span<const OptionSpec> specs) {
  ParsedArgs parsed;
  for (size_t k = 1; k < args.size(); ++k) {
    const std::string& arg = args[k];
    if (arg == "-h" || arg == "-help" || arg == "--help") {
      parsed.help = true;
      continue;
    }
    if (arg == "--version") {
      parsed.version = true;
      continue;
    }
    if (arg.size() < 2 || arg[0] != '-') {
      parsed.positional.push_back(arg);
      continue;
    }
    const OptionSpec* description = findOption(arg, specs);
    if (!description) {
      if (parsed.error.empty()) parsed.error = "unknown option " + arg;
      continue;
    }
    std::string value;
    if (!description->valueName.empty()) {
      if (k + 1 >= args.size()) {
        if (parsed.error.empty()) parsed.error = "option " + arg + " needs a value";
        continue;
      }
      value = args[++k];
    }
    if (!isBusOption(description)) parsed.options.emplace_back(arg, value);
  }
  if (std::optional<std::string> problem = hostOptionProblem(args); problem && parsed.error.empty()) {
    parsed.error = *problem;
  }
  return parsed;
}

std::string usageText(std::string_view synopsis, std::span<const OptionSpec> specs) {
  std::string out = "usage: " + std::string(synopsis) + "\n";
  for (const OptionSpec& description : specs) appendOptionLine(out, description);
  for (const OptionSpec& description : kBusOptions) appendOptionLine(out, description);
  appendOptionLine(out, {"--help", "", "show this text"});
  appendOptionLine(out, {"--version", "", "show the version"});
  return out;
}

std::string versionLine(std::string_view toolName) {
  std::string line(toolName);
  line.append(" ").append(buildVersion()).append("\n");
  return line;
}

std::optional<double> parseNumber(std::string_view text) {
  double value = 0.0;
  auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<int> parseInteger(std::string_view text) {
  int value = 0;
  auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace zup
