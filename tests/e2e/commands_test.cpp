// tests/e2e/commands_test.cpp: the text and program commands of zup runs against zupsim and zupmon on a private broker.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/msg_port.h"
#include "tests/e2e/run_fixture.h"
#include "tools/common/journal.h"

namespace zup::testing {
namespace {

using namespace std::chrono_literals;

// The named messages of these runs, for zup's send and obtain.
constexpr char kSettings[] = "[messages]\nsetpoint = 80\nquery = 81\n";

// One item list per message of `opcode` in `records`, with its model id and msg_time.
struct Seen {
  std::string model;
  double msgTime = 0.0;
  std::vector<Item> items;
};

std::vector<Seen> messagesOf(const std::vector<JournalRecord>& records, int opcode) {
  std::vector<Seen> seen;
  for (const JournalRecord& record : records) {
    if (record.message.opcode == opcode) seen.push_back({record.message.modelId, record.message.msgTime, record.message.items});
  }
  return seen;
}

std::vector<std::string> textsOf(const std::vector<Seen>& seen) {
  std::vector<std::string> texts;
  for (const Seen& s : seen) {
    texts.push_back(s.items.size() == 1 && std::holds_alternative<std::string>(s.items[0]) ? std::get<std::string>(s.items[0])
                                                                                          : "(not one text)");
  }
  return texts;
}

class CommandRun : public RunFixture {
 protected:
  CommandRun() { settings_ = kSettings; }
};

// message to standard output, the log file and the operator interface (stamped with the model
// time); VORNEX_PREC; kill; get from standard input; send and obtain by name.
TEST_F(CommandRun, MessagesSendAndObtain) {
  ASSERT_TRUE(startSim("start 100\nreal LEVEL 2.5\nreply 81 real 0.125\n"));
  ASSERT_TRUE(startMon());
  const std::string logPath = dir_.path() + "/run.log";
  const RunResult run = runZup({.options = {"-mid", "DEF", "-log", logPath},
                                .script = "main.zup",
                                .text = "message(\"level\", {LEVEL}, 1 + 2)\n"
                                        "message(3.14159)\n"
                                        "kill(1)\n"
                                        "get(line)\n"
                                        "message(\"got\", line)\n"
                                        "i = 3\n"
                                        "send(setpoint, 1, 2.5, \"n<i>\")\n"
                                        "send(nothing, 1)\n"
                                        "obtain(x, query, i)\n"
                                        "message(x * 2)\n",
                                .env = {{"VORNEX_PREC", "3"}},
                                .input = "hello world\nnot read\n"});
  ASSERT_EQ(run.exitCode, 0) << run.err << toolLogs();
  EXPECT_EQ(run.err, "");
  const std::string messages = "level 2.5 3\n3.14\ngot hello world\n0.25\n";
  EXPECT_EQ(run.out, run.echo + "level 2.5 3\n3.14\nOption not implemented on NT yet\ngot hello world\n0.25\n");
  EXPECT_EQ(readTextFile(logPath), messages);

  const std::vector<Seen> sent = messagesOf(simJournal(), 80);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].model, "DEF");
  EXPECT_EQ(sent[0].items, (std::vector<Item>{1, 2.5, std::string("n3")}));
  const std::vector<Seen> asked = messagesOf(simJournal(), 81);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].model, "DEF");
  EXPECT_EQ(asked[0].items, std::vector<Item>{3});

  const std::vector<Seen> shown = messagesOf(waitForJournal(monJournalPath(), 513), 205);
  EXPECT_EQ(textsOf(shown), (std::vector<std::string>{"level 2.5 3\n", "3.14\n", "got hello world\n", "0.25\n"}));
  for (const Seen& s : shown) {
    EXPECT_EQ(s.model, "   ");
    EXPECT_GE(s.msgTime, 100.0);  // the model time when the message was written
  }
}

// Under a "kovo:" instance message goes to the instance receiver instead of standard output, and
// action goes there too; an action without exactly one text does nothing.
TEST_F(CommandRun, InstanceReceivesMessagesAndActions) {
  ASSERT_TRUE(startSim("integer N 0\n"));
  ASSERT_TRUE(startMon({"-receiver"}));
  const RunResult run = runZup({.options = {"-nomm", "-instance", "kovo:test"},
                                .script = "main.zup",
                                .text = "message(\"to the instance\", 1)\n"
                                        "action(\"open valve\")\n"
                                        "action(1)\n"
                                        "action(\"a\", \"b\")\n"
                                        "action(\"last\")\n"});
  ASSERT_EQ(run.exitCode, 0) << run.err << toolLogs();
  EXPECT_EQ(run.out, run.echo);
  const std::vector<JournalRecord> journal = waitForJournal(monJournalPath(), 203, 2);
  EXPECT_EQ(textsOf(messagesOf(journal, 205)), std::vector<std::string>{"to the instance 1\n"});
  EXPECT_EQ(textsOf(messagesOf(journal, 203)), (std::vector<std::string>{"open valve", "last"}));
}

// After console the message text goes to the console (here a file) instead of standard output;
// the operator interface still gets it.
TEST_F(CommandRun, ConsoleTakesTheMessages) {
  ASSERT_TRUE(startSim("integer N 0\n"));
  ASSERT_TRUE(startMon());
  const std::string consolePath = dir_.path() + "/console.txt";
  const RunResult run = runZup({.script = "main.zup",
                                .text = "message(\"before\")\nconsole(0)\nmessage(\"after\")\n",
                                .env = {{"ZUP_CONSOLE", consolePath}}});
  ASSERT_EQ(run.exitCode, 0) << run.err << toolLogs();
  EXPECT_EQ(run.out, run.echo + "before\n");
  EXPECT_EQ(readTextFile(consolePath), "ZUP command interpreter Version 2: " + dir_.path() + "/main.zup\nafter\n");
  EXPECT_EQ(textsOf(messagesOf(waitForJournal(monJournalPath(), 513), 205)), (std::vector<std::string>{"before\n", "after\n"}));
}

// execute starts zup from VORNEX_BIN on a script whose name has a blank, with this run's options;
// with a third value that is the new run's -mid.
TEST_F(CommandRun, ExecuteStartsAnotherRun) {
  ASSERT_TRUE(startSim("model DEF\ninteger N 0\nmodel XYZ\ninteger N 0\n"));
  const std::string child = dir_.write("child script.zup", "{N} = 7\n");
  const std::string binDir = findProgram("zup").substr(0, findProgram("zup").rfind('/'));
  const RunResult run = runZup({.options = {"-nomm", "-mid", "DEF"},
                                .script = "main.zup",
                                .text = "execute(\"" + child + "\")\n"
                                        "execute(\"" + child + "\", mid, \"XYZ\")\n",
                                .env = {{"VORNEX_BIN", binDir}}});
  ASSERT_EQ(run.exitCode, 0) << run.err << toolLogs();

  std::vector<Seen> sets = messagesOf(waitForJournal(simJournalPath(), 48, 2, 10s), 48);
  ASSERT_EQ(sets.size(), 2u) << readTextFile(zupOutPath()) << readTextFile(zupErrPath());
  std::sort(sets.begin(), sets.end(), [](const Seen& a, const Seen& b) { return a.model < b.model; });
  EXPECT_EQ(sets[0].model, "DEF");
  EXPECT_EQ(sets[1].model, "XYZ");
  for (const Seen& s : sets) EXPECT_EQ(s.items, (std::vector<Item>{std::string("N"), 7}));
  // Each new run echoes its arguments on the standard output it shares with the first.
  std::string options = "zup";
  for (const std::string& arg : busArgs(kClassZup)) options += " " + arg;
  options += " -nomm -mid ";
  const bool bothEchoed = waitForText(zupOutPath(), options + "XYZ " + child + " \n", 5s) &&
                          waitForText(zupOutPath(), options + "DEF " + child + " \n", 5s);
  EXPECT_TRUE(bothEchoed) << readTextFile(zupOutPath());
}

}  // namespace
}  // namespace zup::testing
