// tests/e2e/run_script_test.cpp: zup runs scripts against zupsim with zupmon as the operator interface, on a private broker.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "platform/msg_port.h"
#include "tests/e2e/run_fixture.h"
#include "tools/common/journal.h"

namespace zup::testing {
namespace {

using namespace std::chrono_literals;

// What a journal shows of a message: opcode, model id and items.
struct Seen {
  int opcode = 0;
  std::string model;
  std::vector<Item> items;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& seen) {
  return out << seen.opcode << " '" << seen.model << "' " << formatJournalLine(Message{seen.opcode, 0, 0, seen.model, 0.0, seen.items}, 0.0);
}

constexpr const char* kBlank = "   ";

class RunScript : public RunFixture {
 protected:
  RunScript() { runLimit_ = 10s; }

  // Messages that zupsim received from the last run; status requests left out unless asked for.
  std::vector<Seen> simSeen(bool withStatus = false) const { return seen(simRun(), withStatus ? 0 : 32); }
  std::vector<Seen> monSeen() const { return seen(monRun(), 0); }

  static std::vector<Seen> seen(const std::vector<JournalRecord>& records, int leaveOut) {
    std::vector<Seen> result;
    for (const JournalRecord& record : records) {
      const Message& m = record.message;
      if (leaveOut != 0 && m.opcode == leaveOut) continue;
      result.push_back({m.opcode, m.modelId, m.items});
    }
    return result;
  }

  // The messages of a run to the operator interface up to 512: the script's text, line by line.
  std::vector<Seen> scriptTransfer(const std::string& text) const {
    std::vector<Seen> expected = {{515, kBlank, {}}, {505, kBlank, {scriptPath_}}};
    std::istringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) expected.push_back({506, kBlank, {++number, line}});
    expected.push_back({507, kBlank, {}});
    expected.push_back({512, kBlank, {}});
    return expected;
  }

  static std::vector<Seen> traces(const std::vector<int>& lines) {
    std::vector<Seen> result;
    for (int line : lines) result.push_back({508, kBlank, {line}});
    return result;
  }
};

std::vector<Seen> concat(std::vector<Seen> a, const std::vector<Seen>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

constexpr char kTwoModels[] =
    "model ABC\n"
    "integer N 3\n"
    "real R 2.5\n"
    "text T \"two words\"\n"
    "list L p q r\n"
    "model DEF\n"
    "real LEVEL 1.5\n"
    "integer X2 0\n"
    "integer Y2 0\n";

// Model variables with and without a model id prefix (the default model is DEF), a substituted
// name, typed sets, a list, built-in functions, text comparison, division by zero, status, time.
const std::string kMainScript =
    "x = 1 - 2 + 3\n"                                   // 1
    "{ABC|N} = 2.9\n"                                   // 2  integer variable: 2
    "{ABC|R} = {ABC|N} + 0.25\n"                        // 3  prefetch of N, then 2.25
    "{LEVEL} = x\n"                                     // 4  -4 to DEF
    "i = 2\n"                                           // 5
    "{Y<i>} = 7.5\n"                                    // 6  Y2: no record, so a type query first
    "n = 0\n"                                           // 7
    "for (2.9)\n"                                       // 8  twice
    "  n = n + 1\n"                                     // 9
    "end\n"                                             // 10
    "forlist ({ABC|L}, item)\n"                         // 11
    "  {ABC|T} = item\n"                                // 12
    "end\n"                                             // 13
    "if (abs(-3) + mod(7, 4) == 6) {ABC|N} = n * 10\n"  // 14
    "if (\"abc\" == \"abd\")\n"                         // 15
    "  goto fail\n"                                     // 16
    "elseif (\"abc\" == \"abc\")\n"                     // 17
    "  {ABC|R} = 5 / 0\n"                               // 18
    "end\n"                                             // 19
    "{X2} = status\n"                                   // 20 DEF's status in the multi-model form
    "{NOPE} = 1\n"                                      // 21 unknown: untyped, a set without a value
    "goto done\n"                                       // 22
    "label fail\n"                                      // 23
    "{ABC|N} = -1\n"                                    // 24
    "label done\n"                                      // 25
    "{ABC|R} = time\n";                                 // 26

TEST_F(RunScript, RunsAScriptAgainstTheSimulator) {
  ASSERT_TRUE(startSim(kTwoModels));
  ASSERT_TRUE(startMon());
  const RunResult run = runZup({.options = {"-mid", "DEF"}, .script = "main.zup", .text = kMainScript});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, run.echo);
  // The start check could not type the list and the unknown name (walk order of the table); the
  // write of the unknown name then draws its run-time warning.
  EXPECT_EQ(run.err, "\nzup: The following model variables are not known,\n     or have invalid types:\n\n"
                     " {NOPE}\n {ABC|L}\n"
                     "zup: line 21: {NOPE} written, but the simulator does not know it; no value sent\n");

  std::vector<Seen> sim = simSeen();
  ASSERT_FALSE(sim.empty());
  const Seen last = sim.back();
  sim.pop_back();
  const std::vector<Seen> expectedSim = {
      // the start check: one request per model id, the names in the table's walk order
      {65, "DEF", {std::string("NOPE"), std::string("X2"), std::string("LEVEL")}},
      {65, "ABC", {std::string("T"), std::string("R"), std::string("L"), std::string("N")}},
      // the run
      {48, "ABC", {std::string("N"), 2}},
      {64, "ABC", {std::string("N")}},
      {48, "ABC", {std::string("R"), 2.25}},
      {48, "DEF", {std::string("LEVEL"), -4.0}},
      {64, "DEF", {std::string("Y2@V_type")}},
      {48, "DEF", {std::string("Y2"), 7}},
      {64, "ABC", {std::string("ABC|L"), -1}},
      {48, "ABC", {std::string("T"), std::string("p")}},
      {48, "ABC", {std::string("T"), std::string("q")}},
      {48, "ABC", {std::string("T"), std::string("r")}},
      {48, "ABC", {std::string("N"), 20}},
      {48, "ABC", {std::string("R"), 0.0}},
      {48, "DEF", {std::string("X2"), 1}},
      {48, "DEF", {}},  // untyped: no items at all
  };
  EXPECT_EQ(sim, expectedSim);
  ASSERT_EQ(last.opcode, 48);
  ASSERT_EQ(last.items.size(), 2u);
  const double* time = std::get_if<double>(&last.items[1]);
  ASSERT_NE(time, nullptr);
  EXPECT_GT(*time, 0.0);
  EXPECT_LT(*time, 10.0);

  waitForJournal(monJournalPath(), 513);
  const std::vector<int> lines = {1,  2,  3,  4,  5,  6,  7,  8,  9,  8,  9,  8,  11, 12, 11,
                                  12, 11, 12, 11, 14, 14, 15, 17, 18, 20, 21, 22, 25, 26};
  EXPECT_EQ(monSeen(), concat(concat(scriptTransfer(kMainScript), traces(lines)), {{513, kBlank, {}}}));

  // -nomm: the same kind of run sends nothing to the operator interface.
  const RunResult quiet = runZup({.options = {"-nomm", "-mid", "DEF"}, .script = "quiet.zup", .text = "{LEVEL} = 2\n"});
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(simSeen(), (std::vector<Seen>{{65, "DEF", {std::string("LEVEL")}}, {48, "DEF", {std::string("LEVEL"), 2.0}}}));
  EXPECT_EQ(monSeen(), std::vector<Seen>{});
}

// A statement reading many model variables: prefixed and plain names, one named twice, unknown
// ones (warned once, asked again by their leaves) and a substituted one (asked by its leaf only).
// The prefetch's reads go out in one request per model id, each in the tree's order, then the
// leaves' reads; the value, the warnings and the messages are those of reads made one by one.
TEST_F(RunScript, AStatementReadingManyModelVariablesAsksInTheTreesOrder) {
  ASSERT_TRUE(startSim(kTwoModels));
  ASSERT_TRUE(startMon());
  const std::string script =
      "i = 2\n"
      "x = {ABC|N} + {LEVEL} + {U1} + {ABC|R} + {LEVEL} + {Y<i>} + {U2} + {ABC|N} * 10\n"
      "message(\"x\", x)\n";
  const RunResult run = runZup({.options = {"-mid", "DEF"}, .script = "many.zup", .text = script});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, run.echo + "x 38.5\n");
  EXPECT_EQ(run.err, "\nzup: The following model variables are not known,\n     or have invalid types:\n\n"
                     " {U2}\n {U1}\n"
                     "zup: line 2: {U1} read, but the simulator does not know it; 0 used\n"
                     "zup: line 2: {U2} read, but the simulator does not know it; 0 used\n");
  auto read = [](const char* model, const char* name) { return Seen{64, model, {std::string(name)}}; };
  auto readMany = [](const char* model, std::vector<Item> names) { return Seen{65, model, std::move(names)}; };
  const std::vector<Seen> statement = {
      // the prefetch, in post-order
      readMany("ABC", {std::string("N"), std::string("R"), std::string("N")}),
      readMany("DEF", {std::string("LEVEL"), std::string("U1"), std::string("LEVEL"), std::string("U2")}),
      // the leaves whose prefetch gave nothing, and the substituted name
      read("DEF", "U1"), read("DEF", "Y2"), read("DEF", "U2")};
  const std::vector<Seen> sim = simSeen();
  ASSERT_GE(sim.size(), statement.size());
  EXPECT_EQ(std::vector<Seen>(sim.end() - static_cast<std::ptrdiff_t>(statement.size()), sim.end()), statement);

  waitForJournal(monJournalPath(), 513);
  const std::vector<Seen> mon = monSeen();
  ASSERT_GE(mon.size(), 2u);
  EXPECT_EQ(mon[mon.size() - 2], (Seen{205, kBlank, {std::string("x 38.5\n")}}));
}

// Without -mid the multi-model status has no entry for the model id of three blanks: the status
// stays unknown and reads 0.
TEST_F(RunScript, StatusWithoutAMatchingModelReadsZero) {
  ASSERT_TRUE(startSim(kTwoModels));
  const RunResult run = runZup({.options = {"-nomm"}, .script = "status.zup", .text = "v = \"N\"\n{ABC|<v>} = status + 5\n"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(simSeen(), (std::vector<Seen>{{64, "ABC", {std::string("N@V_type")}}, {48, "ABC", {std::string("N"), 5}}}));
}

// Texts are bytes: Latin-1 text that is not UTF-8 reaches both journals as valid JSON and reads
// back byte for byte, next to UTF-8 text.
TEST_F(RunScript, JournalsKeepTextBytesThatAreNotUtf8) {
  ASSERT_TRUE(startSim("text UNIT \"x\"\n"));
  ASSERT_TRUE(startMon());
  const RunResult run = runZup({.script = "bytes.zup", .text = "{UNIT} = \"caf\xe9\"\nmessage(\"caf\xc3\xa9\", \"\xff\")\n"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(simSeen(), (std::vector<Seen>{{65, kBlank, {std::string("UNIT")}},  // the start check
                                          {48, kBlank, {std::string("UNIT"), std::string("caf\xe9")}}}));
  waitForMon(1);
  const std::vector<JournalRecord> messages = recordsOf(monRun(), 205);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].message.items, (std::vector<Item>{std::string("caf\xc3\xa9 \xff\n")}));
  EXPECT_NE(readTextFile(simJournalPath()).find(R"({"text":{"latin1":"caf\u00e9"}})"), std::string::npos);
}

// An endless every loop keeps a run going until something ends it.
const std::string kEndless = "k = 0\nevery (0.2)\n  k = k + 1\n  {N} = k\nend\n";
constexpr char kOneModel[] = "integer N 0\n";

TEST_F(RunScript, EndsOnStopAbortAndLossOfTheSimulator) {
  ASSERT_TRUE(startSim(kOneModel));                // status only on request
  ASSERT_TRUE(startMon({"-stop-after", "1.5"}));  // the operator stops the first run

  ASSERT_TRUE(startZup({.script = "endless.zup", .text = kEndless}));
  const RunResult stopped = finishZup();
  EXPECT_EQ(stopped.exitCode, 1);
  EXPECT_EQ(stopped.out, stopped.echo);
  EXPECT_EQ(stopped.err, "zup: Execution stopped - aborting!\n");
  const std::vector<Seen> mon = monSeen();
  ASSERT_FALSE(mon.empty());
  EXPECT_EQ(mon.back().opcode, 508);  // stopped in the loop: no 513
  // The simulator never sends its status on its own, so the tick keeps asking: about every 10 ms.
  size_t statusRequests = 0;
  for (const Seen& seen : simSeen(true)) statusRequests += seen.opcode == 32;
  EXPECT_GT(statusRequests, 50u);

  const RunResult aborted = runZup({.script = "abort.zup", .text = "{N} = 1\nabort\n{N} = 2\n"});
  EXPECT_EQ(aborted.exitCode, 1);
  EXPECT_EQ(aborted.out, aborted.echo + "Aborting!\n");
  EXPECT_EQ(aborted.err, "");
  waitForSim(48, 1);
  EXPECT_EQ(simSeen(), (std::vector<Seen>{{65, kBlank, {std::string("N")}}, {48, kBlank, {std::string("N"), 1}}}));
  const std::vector<Seen> abortMon = concat(scriptTransfer("{N} = 1\nabort\n{N} = 2\n"), traces({1, 2}));
  waitForMon(abortMon.size());
  EXPECT_EQ(monSeen(), abortMon);

  // The simulator goes away after the last statement, before the liveness check a second later.
  ASSERT_TRUE(startZup({.script = "last.zup", .text = "{N} = 3\n"}));
  waitForMon(scriptTransfer("{N} = 3\n").size() + 1);
  sim_->kill(SIGKILL);
  const RunResult lost = finishZup();
  EXPECT_EQ(lost.exitCode, 1);
  EXPECT_EQ(lost.err, "zup: Model process has terminated - aborting!\n");
}

// A stop message from a client that is not the operator interface is ignored, and a simulator
// that sends its status on its own is no longer polled.
TEST_F(RunScript, IgnoresForgedStopAndPollsUntilStatusIsPushed) {
  ASSERT_TRUE(startSim(kOneModel, {"-push", "0.1"}));
  ASSERT_TRUE(startMon());
  connectTestPeer(kClassInstance);
  ASSERT_TRUE(startZup({.script = "bounded.zup", .text = "k = 0\nevery (0.2)\n  k = k + 1\n  if (k == 6) break\nend\n{N} = k\n"}));
  int zup = 0;
  ASSERT_TRUE(pumpUntil([&] { return (zup = testPort_->log_on(kClassZup)) != 0; }, 5s));
  waitForJournal(monJournalPath(), 512, 1);
  zelqMsgPort forged;
  forged.write(zup, 514, kBlank);
  pumpUntil([] { return false; }, 100ms);

  const RunResult run = finishZup();
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  waitForJournal(monJournalPath(), 513);
  ASSERT_FALSE(monSeen().empty());
  EXPECT_EQ(monSeen().back().opcode, 513);
  EXPECT_EQ(simSeen(), (std::vector<Seen>{{65, kBlank, {std::string("N")}}, {48, kBlank, {std::string("N"), 6}}}));

  // Status requests stop once the first pushed status has come (within 0.1 s of the log-on);
  // the run lasts over a second, and ends with one last waiting request.
  std::vector<double> requests;
  for (const JournalRecord& record : recordsOf(simRun(), 32)) requests.push_back(record.wall);
  ASSERT_GE(requests.size(), 2u);
  EXPECT_LT(requests.size(), 30u);
  EXPECT_GT(requests.back() - requests[requests.size() - 2], 0.8);  // a gap: no polling meanwhile
}

// One statement's reads go in one request to a simulator that announces many reads in one
// request, and in one request each to a peer that does not: the bus test peer, which knows
// nothing of it and answers every request with its own items. The broker's traffic is read by
// zupmon -sniff, up to the run's leaving the bus. The variables are texts, and the script types
// them so before the statement (the peer's status says nothing, so it gets no start check): the
// peer's echo of a name then fits its record, and the prefetch serves the leaves.
TEST_F(RunScript, OneStatementsReadsGoInOneRequestWhereTheSimulatorTakesIt) {
  if (broker_->production()) GTEST_SKIP() << "the production ACL lets no sniffer read the inboxes";
  std::optional<ChildProcess> sniffer = startSniffer();
  ASSERT_TRUE(sniffer);
  // The requests of the runs seen so far, by opcode name, once the last run's leave is in.
  auto requests = [&](size_t runs) {
    std::map<std::string, int> counted;
    pumpUntil(
        [&] {
          counted.clear();
          size_t leaves = 0;
          std::istringstream lines(readTextFile(sniffPath()));
          for (std::string line; std::getline(lines, line);) {
            const bool fromZup = line.find(R"("sender":"-/zelq-800000-)") != std::string::npos;
            if (fromZup && line.find(R"("kind":"leave")") != std::string::npos) ++leaves;
            if (!fromZup || line.find(R"("kind":"request")") == std::string::npos) continue;
            for (const char* name : {"read", "read many"}) {
              if (line.find(std::string(R"("name":")") + name + "\",") != std::string::npos) ++counted[name];
            }
          }
          return leaves >= runs;
        },
        5s);
    return counted;
  };
  const std::string script = "a = \"\"\nb = \"\"\nc = \"\"\nx = {A} + {B} + {C}\nmessage(\"x\", x)\n";

  ASSERT_TRUE(startSim("status 1\ntext A 1\ntext B 2\ntext C 3\n"));
  const RunResult batched = runZup({.options = {"-nomm"}, .script = "abc.zup", .text = script});
  EXPECT_EQ(batched.exitCode, 0) << batched.err;
  EXPECT_EQ(batched.out, batched.echo + "x 6\n");
  const std::vector<Item> names = {std::string("A"), std::string("B"), std::string("C")};
  const std::vector<Item> walked = {std::string("C"), std::string("B"), std::string("A")};
  EXPECT_EQ(simSeen(), (std::vector<Seen>{{65, kBlank, walked}, {65, kBlank, names}}));  // start check, statement
  EXPECT_EQ(requests(1), (std::map<std::string, int>{{"read many", 2}}));
  sim_->kill(SIGTERM);
  ASSERT_EQ(sim_->waitFor(5s), 0);

  ChildOptions peer;
  peer.argv = {findProgram("zup_bus_peer"), "echo", "-class", "0x10000"};
  for (const std::string& arg : busArgs(kClassSimulator)) peer.argv.push_back(arg);
  peer.stdoutPath = dir_.path() + "/peer.out";
  peer.stderrPath = dir_.path() + "/peer.err";
  std::optional<ChildProcess> echo = ChildProcess::start(peer);
  ASSERT_TRUE(echo && waitForText(peer.stdoutPath, "ready", 5s));
  const RunResult single = runZup({.options = {"-nomm"}, .script = "abc.zup", .text = script});
  EXPECT_EQ(single.exitCode, 0) << single.err;
  EXPECT_EQ(single.out, single.echo + "x 0\n");  // the echoed names as numbers
  EXPECT_EQ(requests(2), (std::map<std::string, int>{{"read many", 2}, {"read", 3}}));
}

}  // namespace
}  // namespace zup::testing
