// tests/tools/many_runs_e2e_test.cpp: many zup runs on one zupsim: each pass's sets in one message, the status once for all on the shared topic, and old peers as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/support/tools_fixture.h"

namespace zup::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kRuns = 12;
constexpr int kPasses = 10;

// Each pass reads {A} and writes {B} and {C}; the model steps a grid of 0.1 s at speed 10.
constexpr char kModel[] = "status 1\nreal A 5\ninteger B 0\ninteger C 0\n";
constexpr char kScript[] =
    "n = 0\n"
    "for (10)\n"
    "  n = n + 1\n"
    "  x = {A}\n"
    "  {B} = n\n"
    "  {C} = x + n\n"
    "  wait(0.1)\n"
    "end\n"
    "message(\"done\", n)\n";

// The broker's traffic as zupmon -sniff printed it: the data messages zup runs sent, by opcode
// name, with the sets they carried, and the status messages the simulator sent to runs alone and
// on its shared topic.
struct Traffic {
  std::map<std::string, int> fromRuns;  // "set", "set many", ...
  int setsCarried = 0;                  // by "set" and "set many" messages together
  int statusAlone = 0;
  int statusShared = 0;
};

Traffic countTraffic(const std::string& sniffed) {
  Traffic traffic;
  std::istringstream lines(sniffed);
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json m = nlohmann::json::parse(line, nullptr, false);
    if (m.is_discarded() || m.value("kind", "") != "message") continue;
    const std::string sender = m.value("sender", "");
    const std::string name = m.value("name", "");
    if (sender.find("/zelq-800000-") != std::string::npos) {
      ++traffic.fromRuns[name];
      if (name == "set") ++traffic.setsCarried;
      if (name == "set many") traffic.setsCarried += static_cast<int>(m["items"].size() / 2);
    }
    if (sender.find("/zelq-10000-") != std::string::npos && name == "status") {
      ++(m.value("shared", false) ? traffic.statusShared : traffic.statusAlone);
    }
  }
  return traffic;
}

class ManyRuns : public ToolsFixture, public ::testing::WithParamInterface<bool> {
 protected:
  // Starts kRuns runs of kScript at once and waits for them all; gives each run's exit code and
  // output, and the sniffer's view of the bus from before the first run to after the last.
  void runAll() {
    std::optional<ChildProcess> sniffer = startSniffer();
    ASSERT_TRUE(sniffer);

    const std::string script = dir_.write("pass.zup", kScript);
    std::vector<ChildProcess> runs;
    for (int k = 0; k < kRuns; ++k) {
      ChildOptions zup;
      zup.argv = {findProgram("zup")};
      for (const std::string& arg : busArgs(kClassZup)) zup.argv.push_back(arg);
      zup.argv.insert(zup.argv.end(), {"-nomm", script});
      zup.env = {{"ZUP_EXIT_PAUSE", "0"}};
      zup.stdoutPath = dir_.path() + "/run" + std::to_string(k) + ".out";
      zup.stderrPath = dir_.path() + "/run" + std::to_string(k) + ".err";
      std::optional<ChildProcess> run = ChildProcess::start(zup);
      ASSERT_TRUE(run);
      runs.push_back(std::move(*run));
    }
    for (int k = 0; k < kRuns; ++k) {
      SCOPED_TRACE("run " + std::to_string(k));
      EXPECT_EQ(runs[k].waitFor(30s), 0) << readTextFile(dir_.path() + "/run" + std::to_string(k) + ".err");
      const std::string out = readTextFile(dir_.path() + "/run" + std::to_string(k) + ".out");
      EXPECT_NE(out.find("done 10\n"), std::string::npos) << out;
    }
    // The sniffer sees what the broker delivered before each run's leave, which comes last.
    pumpUntil([&] {
      size_t leaves = 0;
      std::istringstream lines(readTextFile(sniffPath()));
      for (std::string line; std::getline(lines, line);) {
        if (line.find(R"("kind":"leave")") != std::string::npos && line.find("zelq-800000-") != std::string::npos) ++leaves;
      }
      return leaves >= static_cast<size_t>(kRuns);
    }, 5s);
    sniffed_ = readTextFile(sniffPath());
  }

  std::string sniffed_;
};

// With zupsim as it is (the parameter true), a pass's two sets go as one set-many message and the
// status goes on the shared topic, once for all the runs; with a zupsim that announces
// neither (-single-sets -own-status), each set goes alone and each run gets its own status. Either
// way every set arrives, each run's in the order written.
TEST_P(ManyRuns, APasssSetsGoInOneMessageAndTheStatusOnceForAll) {
  if (broker_->production()) GTEST_SKIP() << "the production ACL lets no sniffer read the inboxes";
  std::vector<std::string> simArgs = {"-step", "0.1", "-speed", "10"};
  if (!GetParam()) simArgs.insert(simArgs.end(), {"-single-sets", "-own-status"});
  ASSERT_TRUE(startSim(kModel, simArgs));
  runAll();

  Traffic traffic = countTraffic(sniffed_);
  const int sets = 2 * kPasses * kRuns;
  EXPECT_EQ(traffic.setsCarried, sets);
  if (GetParam()) {
    // A pass's sets are split only where the statement loop's look at the event loop (every 32
    // statements) falls between them.
    EXPECT_GE(traffic.fromRuns["set many"], kPasses * kRuns * 3 / 4);
    EXPECT_LE(traffic.fromRuns["set"], kPasses * kRuns / 2);
    EXPECT_EQ(traffic.statusAlone, 0);
    EXPECT_GT(traffic.statusShared, 0);
  } else {
    EXPECT_EQ(traffic.fromRuns["set many"], 0);
    EXPECT_EQ(traffic.fromRuns["set"], sets);
    EXPECT_EQ(traffic.statusShared, 0);
    EXPECT_GT(traffic.statusAlone, kRuns);
  }

  std::map<int, std::vector<std::string>> setsBySender;  // "B=1", "C=6", ...
  for (const JournalRecord& record : simJournal()) {
    const Message& m = record.message;
    if (m.opcode != 48 || m.items.size() != 2) continue;
    setsBySender[m.sender].push_back(std::get<std::string>(m.items[0]) + "=" + std::to_string(std::get<int>(m.items[1])));
  }
  ASSERT_EQ(setsBySender.size(), static_cast<size_t>(kRuns)) << toolLogs();
  std::vector<std::string> expected;
  for (int n = 1; n <= kPasses; ++n) expected.insert(expected.end(), {"B=" + std::to_string(n), "C=" + std::to_string(5 + n)});
  for (const auto& [sender, written] : setsBySender) EXPECT_EQ(written, expected) << "sender " << sender;
}

INSTANTIATE_TEST_SUITE_P(Simulators, ManyRuns, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
  return std::string(info.param ? "Batching" : "OldPeer");
});

class RunEnd : public ToolsFixture {};

// Sets held at the end of a run go out however it ends: done, or an abort.
TEST_F(RunEnd, HeldSetsGoOutHoweverTheRunEnds) {
  ASSERT_TRUE(startSim("status 1\ninteger B 0\ninteger C 0\n"));
  for (const char* ending : {"", "abort\n"}) {
    SCOPED_TRACE(*ending ? "abort" : "done");
    const std::vector<JournalRecord> earlier = simJournal();
    const size_t before = earlier.size();
    const size_t setsBefore = std::count_if(earlier.begin(), earlier.end(),
                                            [](const JournalRecord& r) { return r.message.opcode == 48; });
    std::optional<ChildProcess> run = startZup(dir_.write("end.zup", std::string("{B} = 1\n{C} = 2\n") + ending));
    ASSERT_TRUE(run);
    EXPECT_EQ(run->waitFor(20s), *ending ? 1 : 0) << readTextFile(zupErrPath());
    std::vector<JournalRecord> records = waitForJournal(simJournalPath(), 48, setsBefore + 2);
    std::vector<std::string> names;
    for (size_t k = before; k < records.size(); ++k) {
      if (records[k].message.opcode == 48) names.push_back(std::get<std::string>(records[k].message.items[0]));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"B", "C"})) << toolLogs();
  }
}

}  // namespace
}  // namespace zup::testing
