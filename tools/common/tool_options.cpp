// tools/common/tool_options.cpp: the table-driven option reader and the usage text of the tools.
#include "tools/common/tool_options.h"

#include <charconv>

namespace zup {

namespace {

const OptionSpec* findOption(std::string_view name, std::span<const OptionSpec> specs) {
  for (const OptionSpec& spec : specs) {
    if (spec.name == name) return &spec;
  }
  for (const OptionSpec& spec : kBusOptions) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

bool isBusOption(const OptionSpec* spec) {
  return spec >= std::begin(kBusOptions) && spec < std::end(kBusOptions);
}

void appendOptionLine(std::string& out, const OptionSpec& spec) {
  std::string head = "  " + std::string(spec.name);
  if (!spec.valueName.empty()) head += " " + std::string(spec.valueName);
  if (head.size() < 24) head.resize(24, ' ');
  out += head + " " + std::string(spec.help) + "\n";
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
    if (arg.size() < 2 || arg[0] != '-') {
      parsed.positional.push_back(arg);
      continue;
    }
    const OptionSpec* spec = findOption(arg, specs);
    if (!spec) {
      if (parsed.error.empty()) parsed.error = "unknown option " + arg;
      continue;
    }
    std::string value;
    if (!spec->valueName.empty()) {
      if (k + 1 >= args.size()) {
        if (parsed.error.empty()) parsed.error = "option " + arg + " needs a value";
        continue;
      }
      value = args[++k];
    }
    if (!isBusOption(spec)) parsed.options.emplace_back(arg, value);
  }
  return parsed;
}

std::string usageText(std::string_view synopsis, std::span<const OptionSpec> specs) {
  std::string out = "usage: " + std::string(synopsis) + "\n";
  for (const OptionSpec& spec : specs) appendOptionLine(out, spec);
  for (const OptionSpec& spec : kBusOptions) appendOptionLine(out, spec);
  appendOptionLine(out, {"--help", "", "show this text"});
  return out;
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
