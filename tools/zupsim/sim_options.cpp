// tools/zupsim/sim_options.cpp: zupsim's option table and its reading.
#include "tools/zupsim/sim_options.h"

#include <cmath>

#include "tools/common/tool_options.h"
#include "tools/zupsim/model_file.h"

namespace zup {

namespace {

constexpr OptionSpec kSimOptions[] = {
    {"-speed", "X", "model seconds per wall second, 0 to 1000000 (0 stops the model clock), or max: step as fast as the models allow"},
    {"-step", "H", "model seconds of one step of the model-time grid (an FMU's communication step)"},
    {"-hold", "", "keep model time at its start until the first run logs on"},
    {"-set", "NAME=VALUE", "an FMU's start value or parameter, set before it starts (repeatable; ABC|NAME for model ABC)"},
    {"-fmu-debug", "", "turn on every debug logging category of the FMUs (their messages go to standard error and the journal)"},
    {"-rename", "FMU_NAME=NAME", "serve an FMU's variable under another name (repeatable; ABC|FMU_NAME for model ABC)"},
    {"-push", "SECONDS", "send the status to every client on our own at this wall interval (0.001 to 1000000); 0: only on request"},
    {"-exit-at", "TIME", "exit when model time reaches TIME"},
    {"-silent", "NAME", "leave reads, type queries and list requests of NAME unanswered (repeatable)"},
    {"-mute", "", "answer nothing at all (sets still take effect)"},
    {"-single-reads", "", "do not announce many reads in one request (opcode 65): runs read one name per request"},
    {"-single-sets", "", "do not announce many sets in one message (opcode 50): runs send one set per message"},
    {"-own-status", "", "send the status to each run alone, not once on the shared status topic for all"},
    {"-journal", "FILE", "write every received message to FILE, one JSON object per line"},
    {"-journal-model-time", "", "journal lines also give the model time at which each message was taken (\"model_time\")"},
    {"-v", "", "also show every received message on standard output"},
    {"-lane", "SEG[@HOST:PORT]", "serve the runs of segment SEG over a connection and thread of its own, to HOST:PORT or the main broker (repeatable)"},
    {"-slow", "FACTOR", "take FACTOR (1 to 1000) times as long over each message (tests of a slow simulator)"},
};

// Reads a number option that must be finite and pass `honoured`; `expected` says which numbers do.
template <typename Honoured>
void readNumber(const std::string& name, const std::string& value, Honoured honoured, std::string_view expected,
                std::optional<double>& out, std::string& error) {
  std::optional<double> number = parseNumber(value);
  if (!number || !std::isfinite(*number) || !honoured(*number)) {
    error = "option " + name + " needs " + std::string(expected) + ", not '" + value + "'";
    return;
  }
  out = number;
}

constexpr double kMostSlow = 1000.0;

// NAME=VALUE into its two sides; false without "=" or with an empty name.
bool readPair(const std::string& name, const std::string& value, std::vector<std::pair<std::string, std::string>>& out,
              std::string& error) {
  const std::string::size_type equals = value.find('=');
  if (equals == std::string::npos || equals == 0) {
    error = "option " + name + " needs NAME=VALUE, not '" + value + "'";
    return false;
  }
  out.emplace_back(value.substr(0, equals), value.substr(equals + 1));
  return true;
}

// SEG or SEG@HOST:PORT, the segment not yet served by another lane.
void readLane(const std::string& value, std::vector<LaneOption>& lanes, std::string& error) {
  const std::string::size_type at = value.find('@');
  LaneOption lane{value.substr(0, at), std::nullopt};
  if (at != std::string::npos) lane.broker = parseBrokerAddress(std::string_view(value).substr(at + 1));
  if (lane.segment.empty() || (at != std::string::npos && !lane.broker)) {
    error = "option -lane needs SEGMENT or SEGMENT@HOST:PORT, not '" + value + "'";
    return;
  }
  if (lanes.size() == static_cast<size_t>(kMostLanes)) {
    error = "option -lane: at most " + std::to_string(kMostLanes) + " lanes";
    return;
  }
  for (const LaneOption& other : lanes) {
    if (other.segment == lane.segment) {
      error = "option -lane: segment " + lane.segment + " has a lane already";
      return;
    }
  }
  lanes.push_back(std::move(lane));
}

}  // namespace

SimOptionsResult readSimOptions(const std::vector<std::string>& args) {
  ParsedArgs parsed = parseToolArgs(args, kSimOptions);
  SimOptionsResult result;
  result.help = parsed.help;
  result.version = parsed.version;
  result.error = parsed.error;
  SimOptions& o = result.options;
  for (const auto& [name, value] : parsed.options) {
    if (!result.error.empty()) break;
    if (name == "-speed" && value == "max") {
      o.speed = kSpeedMax;
    } else if (name == "-speed") {
      readNumber(name, value, isHonouredSpeed, "a number from 0 to 1000000, or max", o.speed, result.error);
    } else if (name == "-step") {
      readNumber(name, value, isHonouredStep, "a number of model seconds above 0", o.step, result.error);
    } else if (name == "-hold") {
      o.hold = true;
    } else if (name == "-fmu-debug") {
      o.fmuDebug = true;
    } else if (name == "-set") {
      readPair(name, value, o.sets, result.error);
    } else if (name == "-rename") {
      readPair(name, value, o.renames, result.error);
    } else if (name == "-push") {
      readNumber(name, value, isHonouredPush, "0 (off) or a number of seconds from 0.001 to 1000000",
                 o.pushInterval, result.error);
    } else if (name == "-exit-at") {
      readNumber(name, value, [](double) { return true; }, "a number", o.exitAt, result.error);
    } else if (name == "-silent") {
      o.silentNames.push_back(value);
    } else if (name == "-mute") {
      o.mute = true;
    } else if (name == "-single-reads") {
      o.singleReads = true;
    } else if (name == "-single-sets") {
      o.singleSets = true;
    } else if (name == "-own-status") {
      o.ownStatus = true;
    } else if (name == "-journal") {
      o.journalFile = value;
    } else if (name == "-journal-model-time") {
      o.journalModelTime = true;
    } else if (name == "-v") {
      o.verbose = true;
    } else if (name == "-lane") {
      readLane(value, o.lanes, result.error);
    } else if (name == "-slow") {
      std::optional<double> factor;
      readNumber(name, value, [](double f) { return f >= 1.0 && f <= kMostSlow; }, "a factor from 1 to 1000", factor,
                 result.error);
      if (factor) o.slow = *factor;
    }
  }
  if (parsed.positional.size() > 1 && result.error.empty()) result.error = "more than one model file given";
  if (!parsed.positional.empty()) o.modelFile = parsed.positional.front();
  return result;
}

std::string simUsage() {
  return usageText("zupsim [options] [MODEL_FILE | FILE.fmu]   (no file: the built-in plant)", kSimOptions);
}

}  // namespace zup
