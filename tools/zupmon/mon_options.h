// tools/zupmon/mon_options.h: the command line of zupmon.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/zupmon/monitor.h"
#include "tools/zupmon/recorder.h"
#include "tools/zupmon/web_server.h"

namespace zup {

struct MonOptions {
  bool receiver = false;        // register as the instance receiver (0x400000), not the operator interface
  std::string journalFile;      // empty: no journal
  StopRule stopRule;
  bool stopOnInterrupt = true;  // Ctrl-C stops the runs before zupmon exits
  bool once = false;            // exit when a run is done or has been stopped
  bool verbose = false;         // show the event checks (511) too
  std::optional<WebAddress> web;  // serve the web console there (tools/zupmon/web_console.h)
  RecordOptions record;           // -record, -every, -csv, -plot
  bool sniff = false;           // only print the namespace's traffic (tools/zupmon/sniffer.h)
};

struct MonOptionsResult {
  MonOptions options;
  bool help = false;
  bool version = false;
  std::string error;
};

MonOptionsResult readMonOptions(const std::vector<std::string>& args);
std::string monUsage();

}  // namespace zup
