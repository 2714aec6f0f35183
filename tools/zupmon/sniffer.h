// tools/zupmon/sniffer.h: zupmon -sniff: every frame in a bus namespace, as one JSON object per line.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zup {

// Turns what the broker delivers under one namespace into JSON lines. It learns each identity's
// class from the presence topics it sees (the class level, not the payload), to name the classes of
// sender and receiver.
class BusSniffer {
 public:
  explicit BusSniffer(std::string instance) : instance_(std::move(instance)) {}

  // The line for one delivered message (without its line end); `wall` is the time of receipt.
  std::string describe(std::string_view topic, std::string_view payload, double wall);

 private:
  std::string instance_;
  std::map<std::string, int, std::less<>> classes_;  // by identity "USER/NAME", from presence topics
};

// Runs the sniffer on the bus named by `args` until SIGINT or SIGTERM; gives the exit code.
int runSniffer(const std::vector<std::string>& args);

}  // namespace zup
