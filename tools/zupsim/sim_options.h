// tools/zupsim/sim_options.h: the command line of zupsim.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zup {

struct SimOptions {
  std::string modelFile;                // empty: the built-in plant
  std::optional<double> speed;          // overrides the model file's
  std::optional<double> pushInterval;   // overrides the model file's
  std::optional<double> exitAt;         // overrides the model file's
  std::vector<std::string> silentNames;
  bool mute = false;
  bool singleReads = false;             // -single-reads: the presence does not announce opcode 65
  bool verbose = false;                 // echo each journal line on standard output
  double slow = 1.0;                    // -slow: each message takes this many times as long to handle
  std::string journalFile;              // empty: no journal
};

struct SimOptionsResult {
  SimOptions options;
  bool help = false;
  bool version = false;
  std::string error;  // the first problem; empty when the command line is good
};

SimOptionsResult readSimOptions(const std::vector<std::string>& args);
std::string simUsage();

}  // namespace zup
