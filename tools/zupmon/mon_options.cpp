// tools/zupmon/mon_options.cpp: zupmon's option table and its reading.
#include "tools/zupmon/mon_options.h"

#include <cmath>

#include "tools/common/tool_options.h"

namespace zup {

namespace {

constexpr OptionSpec kMonOptions[] = {
    {"-receiver", "", "register as the instance receiver (class 0x400000) instead of the operator interface"},
    {"-journal", "FILE", "write every received message to FILE, one JSON object per line"},
    {"-stop-after-lines", "N", "send the stop message (514) after N line traces"},
    {"-stop-on", "OPCODE", "send the stop message when a message of OPCODE arrives"},
    {"-stop-after", "SECONDS", "send the stop message SECONDS after the first message of a run"},
    {"-nostop", "", "Ctrl-C ends zupmon without stopping the run"},
    {"-once", "", "exit when a run is done or has been stopped"},
    {"-v", "", "also show the event checks (511)"},
};

}  // namespace

MonOptionsResult readMonOptions(const std::vector<std::string>& args) {
  ParsedArgs parsed = parseToolArgs(args, kMonOptions);
  MonOptionsResult result;
  result.help = parsed.help;
  result.error = parsed.error;
  MonOptions& o = result.options;
  for (const auto& [name, value] : parsed.options) {
    if (!result.error.empty()) break;
    if (name == "-receiver") {
      o.receiver = true;
    } else if (name == "-journal") {
      o.journalFile = value;
    } else if (name == "-stop-after-lines" || name == "-stop-on") {
      // After 0 lines would stop a run before it has run; opcodes are positive.
      std::optional<int> number = parseInteger(value);
      if (!number || *number < 1) {
        result.error = "option " + name + " needs a whole number from 1 to 2147483647, not '" + value + "'";
      } else if (name == "-stop-on") {
        o.stopRule.onOpcode = number;
      } else {
        o.stopRule.afterLines = number;
      }
    } else if (name == "-stop-after") {
      std::optional<double> seconds = parseNumber(value);
      if (!seconds || !std::isfinite(*seconds) || *seconds < 0.0) {
        result.error = "option -stop-after needs a number of seconds, not '" + value + "'";
      } else {
        o.stopRule.afterSeconds = seconds;
      }
    } else if (name == "-nostop") {
      o.stopOnInterrupt = false;
    } else if (name == "-once") {
      o.once = true;
    } else if (name == "-v") {
      o.verbose = true;
    }
  }
  if (!parsed.positional.empty() && result.error.empty()) result.error = "unexpected argument " + parsed.positional.front();
  return result;
}

std::string monUsage() { return usageText("zupmon [options]", kMonOptions); }

}  // namespace zup
