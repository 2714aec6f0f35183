// tools/zupmon/monitor.h: the operator monitor's view of a run: readable lines and the stop rules, free of the bus.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/protocol.h"
#include "tools/common/message.h"

namespace zup {

// What zup sends to the operator interface and the instance receiver, and the stop it obeys.
inline constexpr int kClassZupRun = 0x800000;  // the class of zup, whose runs the monitor watches

// When the monitor sends the stop message on its own; each rule that is set can trigger it.
struct StopRule {
  std::optional<int> afterLines;       // after this many line traces (508)
  std::optional<int> onOpcode;         // when a message of this opcode arrives
  std::optional<double> afterSeconds;  // this many wall seconds after the first message of a run
};

struct MonitorOutcome {
  std::vector<std::string> lines;  // to show, without line ends
  bool stop = false;               // send the stop message to every run now
  bool runEnded = false;           // a run reported that it is done
};

class Monitor {
 public:
  // `verbose` also shows the event-check messages (511), which a pending event sends every 200 ms.
  Monitor(StopRule rule, bool verbose) : rule_(rule), verbose_(verbose) {}

  MonitorOutcome handle(const Message& message, double wallSeconds);
  // Checks the time rule.
  MonitorOutcome tick(double wallSeconds);

  // Addresses of the runs heard from that have not reported done, in order of first contact.
  const std::vector<int>& runs() const { return runs_; }
  // Records that the stop message went out, so no rule sends it again.
  void markStopped() { stopped_ = true; }
  bool stopped() const { return stopped_; }

 private:
  // A run's script text as it arrived (515, 505, 506), to show the text of traced lines.
  struct Script {
    std::string name;
    std::map<int, std::string> lines;
  };

  std::optional<std::string> describe(const Message& message);
  std::string describeLine(const Message& message);
  bool stopRuleHolds(const Message& message) const;
  void noteRun(int sender);

  StopRule rule_;
  bool verbose_;
  std::map<int, Script> scripts_;  // by sender address
  std::vector<int> runs_;
  std::optional<double> firstMessageWall_;
  std::map<int, int> linesTraced_;  // line traces (508) of each run, by its address
  bool stopped_ = false;
};

// A message's items, each shown by its type: 3, 2.5, "text", [a, b].
std::string describeItems(const std::vector<Item>& items);

}  // namespace zup
