// tools/zupmon/mon_options.cpp: zupmon's option table and its reading.
#include "tools/zupmon/mon_options.h"

#include <algorithm>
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
    {"-web", "[HOST:]PORT", "serve the console page at HOST:PORT (HOST 127.0.0.1 unless given; PORT 0: any free port)"},
    {"-record", "NAME[,NAME...]", "read these model variables on a model-time grid, for the CSV file, journal, page and plot"},
    {"-every", "SECONDS", "model seconds between two samples of -record (default 1)"},
    {"-csv", "FILE", "write the recording to FILE: model time, status, one column per variable"},
    {"-plot", "FILE.svg", "write an SVG plot of the recording to FILE when a run ends and when zupmon ends"},
    {"-sniff", "", "print every message of the namespace as one JSON object per line, read-only"},
};

// "A,B, ABC|C" -> A, B, ABC|C; empty parts are dropped.
std::vector<std::string> splitNames(const std::string& text) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = std::min(text.find(',', start), text.size());
    std::string name = text.substr(start, comma - start);
    size_t first = name.find_first_not_of(' ');
    if (first != std::string::npos) names.push_back(name.substr(first, name.find_last_not_of(' ') - first + 1));
    start = comma + 1;
  }
  return names;
}

}  // namespace

MonOptionsResult readMonOptions(const std::vector<std::string>& args) {
  ParsedArgs parsed = parseToolArgs(args, kMonOptions);
  MonOptionsResult result;
  result.help = parsed.help;
  result.version = parsed.version;
  result.error = parsed.error;
  MonOptions& o = result.options;
  std::string recordPart;  // an option that means something only with -record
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
    } else if (name == "-web") {
      o.web = parseWebAddress(value);
      if (!o.web) result.error = "option -web needs [HOST:]PORT, not '" + value + "'";
    } else if (name == "-record") {
      o.record.names = splitNames(value);
      if (o.record.names.empty()) result.error = "option -record needs NAME[,NAME...], not '" + value + "'";
    } else if (name == "-every") {
      std::optional<double> seconds = parseNumber(value);
      if (!seconds || !std::isfinite(*seconds) || *seconds <= 0.0) {
        result.error = "option -every needs a number of model seconds above 0, not '" + value + "'";
      } else {
        o.record.every = *seconds;
        recordPart = name;
      }
    } else if (name == "-csv" || name == "-plot") {
      (name == "-csv" ? o.record.csvFile : o.record.plotFile) = value;
      recordPart = name;
    } else if (name == "-sniff") {
      o.sniff = true;
    }
  }
  if (!parsed.positional.empty() && result.error.empty()) result.error = "unexpected argument " + parsed.positional.front();
  if (result.error.empty() && !recordPart.empty() && o.record.names.empty()) {
    result.error = "option " + recordPart + " needs -record";
  }
  return result;
}

std::string monUsage() { return usageText("zupmon [options]", kMonOptions); }

}  // namespace zup
