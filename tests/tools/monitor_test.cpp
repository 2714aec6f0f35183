// tests/tools/monitor_test.cpp: zupmon's readable view of a run, its stop rules, and the tools' command lines.
#include "tools/zupmon/monitor.h"

#include <gtest/gtest.h>

#include "tools/zupmon/mon_options.h"
#include "tools/zupsim/sim_options.h"

namespace zup {
namespace {

constexpr int kRun = 7;

Message fromRun(int opcode, std::vector<Item> items, double msgTime = 0.0, int sender = kRun) {
  Message m;
  m.opcode = opcode;
  m.sender = sender;
  m.senderClass = 0x800000;
  m.modelId = "   ";
  m.msgTime = msgTime;
  m.items = std::move(items);
  return m;
}

// A message from a client that is no run (the simulator's class here).
Message fromOther(int opcode) {
  Message m = fromRun(opcode, {1}, 0.0, kRun + 9);
  m.senderClass = 0x10000;
  return m;
}

std::vector<std::string> feed(Monitor& monitor, const std::vector<Message>& messages) {
  std::vector<std::string> shown;
  for (const Message& m : messages) {
    MonitorOutcome outcome = monitor.handle(m, 0.0);
    shown.insert(shown.end(), outcome.lines.begin(), outcome.lines.end());
  }
  return shown;
}

TEST(Monitor, ShowsARunReadably) {
  Monitor monitor(StopRule{}, false);
  std::vector<std::string> shown = feed(monitor, {
      fromRun(kOpScriptStart, {}),
      fromRun(kOpScriptName, {std::string("demo.zup")}),
      fromRun(kOpScriptLine, {1, std::string("{VALVE} = 1")}),
      fromRun(kOpScriptLine, {2, std::string("")}),
      fromRun(kOpScriptEnd, {}),
      fromRun(kOpRunStart, {}, 1.5),
      fromRun(kOpLineTrace, {1}, 1.5),
      fromRun(kOpLineTrace, {9}, 2.0),
      fromRun(kOpEventRegistered, {1}),
      fromRun(kOpEventCheck, {}),
      fromRun(kOpRampProgress, {4, 1}, 3.0),
      fromRun(kOpRampProgress, {4, 3}, 8.0),
      fromRun(kOpMessageText, {std::string("level 2.5\n")}, 9.0),
      fromRun(kOpActionText, {std::string("open")}),
      fromRun(999, {1, 2.5, std::string("x"), TextList{"a", "b"}}),
      fromRun(kOpRunDone, {}, 10.0),
  });
  const std::vector<std::string> expected = {
      "            script transfer",
      "            script demo.zup",
      "                1 | {VALVE} = 1",
      "                2 | ",
      "            end of script (2 lines)",
      "     1.500  run started",
      "     1.500  line 1: {VALVE} = 1",
      "     2.000  line 9",
      "            event registered: line 1: {VALVE} = 1",
      "     3.000  ramp at line 4 started",
      "     8.000  ramp at line 4 done",
      "     9.000  message: level 2.5",
      "            action: open",
      "            opcode 999 [1, 2.5, \"x\", [a, b]]",
      "    10.000  script done",
  };
  EXPECT_EQ(shown, expected);
  EXPECT_TRUE(monitor.runs().empty());  // the run said it is done

  Monitor verbose(StopRule{}, true);
  EXPECT_EQ(feed(verbose, {fromRun(kOpEventCheck, {})}), (std::vector<std::string>{"            event check done"}));
}

TEST(Monitor, StopRules) {
  struct Case {
    const char* what;
    StopRule rule;
    std::vector<Message> messages;
    int stopAt;  // index of the message whose outcome asks for the stop; -1 for none
  };
  const std::vector<Message> trace = {fromRun(kOpRunStart, {}), fromRun(kOpLineTrace, {1}),
                                      fromRun(kOpLineTrace, {2}), fromRun(kOpLineTrace, {3})};
  const Case kCases[] = {
      {"no rule", StopRule{}, trace, -1},
      {"after two lines", StopRule{2, std::nullopt, std::nullopt}, trace, 2},
      {"on opcode", StopRule{std::nullopt, kOpRunStart, std::nullopt}, trace, 0},
      {"not after done", StopRule{std::nullopt, kOpRunDone, std::nullopt}, {fromRun(kOpRunDone, {})}, -1},
      // Each run counts its own lines, and clients of other classes count for nothing.
      {"lines of two runs", StopRule{2, std::nullopt, std::nullopt},
       {fromRun(kOpLineTrace, {1}), fromRun(kOpLineTrace, {1}, 0.0, kRun + 1), fromRun(kOpLineTrace, {2})}, 2},
      {"lines of another class", StopRule{1, std::nullopt, std::nullopt}, {fromOther(kOpLineTrace), fromOther(kOpLineTrace)}, -1},
      {"opcode of another class", StopRule{std::nullopt, 600, std::nullopt}, {fromRun(kOpRunStart, {}), fromOther(600)}, -1},
  };
  for (const Case& c : kCases) {
    Monitor monitor(c.rule, false);
    int stopAt = -1;
    for (size_t k = 0; k < c.messages.size(); ++k) {
      if (monitor.handle(c.messages[k], 0.0).stop && stopAt < 0) {
        stopAt = static_cast<int>(k);
        monitor.markStopped();
      }
    }
    EXPECT_EQ(stopAt, c.stopAt) << c.what;
  }
}

TEST(Monitor, TimedStopCountsFromTheFirstMessageOfARun) {
  Monitor monitor(StopRule{std::nullopt, std::nullopt, 2.0}, false);
  EXPECT_FALSE(monitor.tick(100.0).stop);  // no run yet
  EXPECT_FALSE(monitor.handle(fromRun(kOpRunStart, {}), 100.0).stop);
  EXPECT_FALSE(monitor.tick(101.9).stop);
  EXPECT_TRUE(monitor.tick(102.0).stop);
  monitor.markStopped();
  EXPECT_FALSE(monitor.tick(103.0).stop);  // once only
}

TEST(Monitor, TracksEveryRunUntilItIsDone) {
  Monitor monitor(StopRule{}, false);
  monitor.handle(fromRun(kOpRunStart, {}, 0, 5), 0);
  monitor.handle(fromRun(kOpRunStart, {}, 0, 6), 0);
  monitor.handle(fromRun(kOpLineTrace, {1}, 0, 5), 0);
  EXPECT_EQ(monitor.runs(), (std::vector<int>{5, 6}));
  EXPECT_TRUE(monitor.handle(fromRun(kOpRunDone, {}, 0, 5), 0).runEnded);
  EXPECT_EQ(monitor.runs(), (std::vector<int>{6}));
}

TEST(ToolOptions, ReadTheCommandLines) {
  SimOptionsResult sim = readSimOptions({"zupsim", "-host", "h:1", "-speed", "4", "-silent", "A", "-instance", "x",
                                         "-silent", "B", "-mute", "-journal", "j", "-exit-at", "-3", "m.model"});
  ASSERT_EQ(sim.error, "");
  EXPECT_EQ(sim.options.speed, 4.0);
  EXPECT_EQ(sim.options.exitAt, -3.0);
  EXPECT_EQ(sim.options.silentNames, (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(sim.options.mute);
  EXPECT_EQ(sim.options.journalFile, "j");
  EXPECT_EQ(sim.options.modelFile, "m.model");  // the bus options' values are not taken for it

  MonOptionsResult mon = readMonOptions({"zupmon", "-receiver", "-stop-after-lines", "3", "-stop-on", "513",
                                         "-stop-after", "1.5", "-nostop", "-once", "-v"});
  ASSERT_EQ(mon.error, "");
  EXPECT_TRUE(mon.options.receiver);
  EXPECT_EQ(mon.options.stopRule.afterLines, 3);
  EXPECT_EQ(mon.options.stopRule.onOpcode, 513);
  EXPECT_EQ(mon.options.stopRule.afterSeconds, 1.5);
  EXPECT_FALSE(mon.options.stopOnInterrupt);
  EXPECT_TRUE(mon.options.once && mon.options.verbose);

  EXPECT_TRUE(readSimOptions({"zupsim", "--help"}).help);
  EXPECT_TRUE(readMonOptions({"zupmon", "-h"}).help);
}

TEST(ToolOptions, Errors) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  const Case kSim[] = {
      {{"zupsim", "-speed", "-1"}, "option -speed needs a number from 0 to 1000000, or max, not '-1'"},
      {{"zupsim", "-speed", "2e6"}, "option -speed needs a number from 0 to 1000000, or max, not '2e6'"},
      {{"zupsim", "-push", "inf"}, "option -push needs 0 (off) or a number of seconds from 0.001 to 1000000, not 'inf'"},
      {{"zupsim", "-push", "1e400"}, "option -push needs 0 (off) or a number of seconds from 0.001 to 1000000, not '1e400'"},
      {{"zupsim", "-push", "1e300"}, "option -push needs 0 (off) or a number of seconds from 0.001 to 1000000, not '1e300'"},
      {{"zupsim", "-push", "0.0001"}, "option -push needs 0 (off) or a number of seconds from 0.001 to 1000000, not '0.0001'"},
      {{"zupsim", "-exit-at", "soon"}, "option -exit-at needs a number, not 'soon'"},
      {{"zupsim", "-host", "h:0"}, "option -host needs HOST or HOST:PORT with a port from 1 to 65535, not 'h:0'"},
      {{"zupsim", "-journal"}, "option -journal needs a value"},
      {{"zupsim", "-bogus"}, "unknown option -bogus"},
      {{"zupsim", "a.model", "b.model"}, "more than one model file given"},
  };
  for (const Case& c : kSim) EXPECT_EQ(readSimOptions(c.args).error, c.error);
  const Case kMon[] = {
      {{"zupmon", "-stop-on", "x"}, "option -stop-on needs a whole number from 1 to 2147483647, not 'x'"},
      {{"zupmon", "-stop-on", "99999999999"}, "option -stop-on needs a whole number from 1 to 2147483647, not '99999999999'"},
      {{"zupmon", "-stop-after-lines", "0"}, "option -stop-after-lines needs a whole number from 1 to 2147483647, not '0'"},
      {{"zupmon", "-host", "h:port"}, "option -host needs HOST or HOST:PORT with a port from 1 to 65535, not 'h:port'"},
      {{"zupmon", "-stop-after", "-2"}, "option -stop-after needs a number of seconds, not '-2'"},
      {{"zupmon", "extra"}, "unexpected argument extra"},
  };
  for (const Case& c : kMon) EXPECT_EQ(readMonOptions(c.args).error, c.error);
}

}  // namespace
}  // namespace zup
