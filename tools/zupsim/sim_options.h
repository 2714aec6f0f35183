// tools/zupsim/sim_options.h: the command line of zupsim.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/bus_options.h"

namespace zup {

inline constexpr int kMostLanes = 100;  // -lane at most this often

// One -lane: a further connection serving the runs of `segment`, on `broker` or on the main link's.
struct LaneOption {
  std::string segment;
  std::optional<BrokerAddress> broker;
};

struct SimOptions {
  std::string modelFile;                // empty: the built-in plant; a name ending in ".fmu": that FMU alone
  std::optional<double> speed;          // overrides the model file's; kSpeedMax for "max"
  std::optional<double> step;           // the grid's communication step, overrides the model file's
  bool hold = false;                    // model time stands at its start until the first run logs on
  bool fmuDebug = false;                // every FMU logs in every debug category it has
  // -set and -rename, as NAME=VALUE and FMU_NAME=BUS_NAME (NAME may carry a model id prefix "ABC|")
  std::vector<std::pair<std::string, std::string>> sets;
  std::vector<std::pair<std::string, std::string>> renames;
  std::optional<double> pushInterval;   // overrides the model file's
  std::optional<double> exitAt;         // overrides the model file's
  std::vector<std::string> silentNames;
  bool mute = false;
  bool singleReads = false;             // -single-reads: the presence does not announce opcode 65
  bool singleSets = false;              // -single-sets: the presence does not announce opcode 50
  bool ownStatus = false;               // -own-status: every run gets the status alone, not on the shared topic
  bool verbose = false;                 // echo each journal line on standard output
  double slow = 1.0;                    // -slow: each message takes this many times as long to handle
  std::string journalFile;              // empty: no journal
  bool journalModelTime = false;        // journal lines also give the model time at arrival
  std::vector<LaneOption> lanes;          // -lane SEG[@HOST:PORT], in the order given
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
