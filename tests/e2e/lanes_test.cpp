// tests/e2e/lanes_test.cpp: zupsim with lanes: runs of two segments served through their lanes (one on a leaf broker) beside a run on the main link, one model for all; a killed zupsim; lanes that cannot start.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/protocol.h"
#include "tests/e2e/bus_watch.h"
#include "tests/e2e/run_fixture.h"

namespace zup::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kModel[] = "status 1\nreal A 5\ninteger B1 0\ninteger B2 0\ninteger B3 0\ninteger S 0\n";
constexpr int kPasses = 20;

// A run that reads {A} and writes n to {NAME} kPasses times.
std::string passes(const std::string& name) {
  return "n = 0\nfor (" + std::to_string(kPasses) + ")\n  n = n + 1\n  x = {A}\n  {" + name +
         "} = n\n  wait(0.05)\nend\nmessage(\"done\", n)\n";
}

class LanesRun : public RunFixture {
 protected:
  // zup on `text` as a child of its own, on the broker at `host` ("" for the fixture's) and with
  // `segment` ("" for none); its output in NAME.out and NAME.err.
  std::optional<ChildProcess> startRun(const std::string& name, const std::string& text, const std::string& segment,
                                       const std::string& host = "") {
    ChildOptions zup;
    zup.argv = {findProgram("zup")};
    std::vector<std::string> bus = busArgs(kClassZup);
    if (!host.empty()) bus = {"-host", host, "-instance", instance_};
    zup.argv.insert(zup.argv.end(), bus.begin(), bus.end());
    if (!segment.empty()) zup.argv.insert(zup.argv.end(), {"-segment", segment});
    zup.argv.insert(zup.argv.end(), {"-nomm", dir_.write(name + ".zup", text)});
    zup.env = {{"ZUP_EXIT_PAUSE", "0"}};
    zup.stdoutPath = dir_.path() + "/" + name + ".out";
    zup.stderrPath = dir_.path() + "/" + name + ".err";
    return ChildProcess::start(zup);
  }
  std::string outOf(const std::string& name) const { return readTextFile(dir_.path() + "/" + name + ".out"); }
  std::string errOf(const std::string& name) const { return readTextFile(dir_.path() + "/" + name + ".err"); }
};

// How many recorded topics begin with `prefix`.
size_t countPrefixed(const std::vector<std::string>& topics, const std::string& prefix) {
  return std::count_if(topics.begin(), topics.end(), [&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
}

// zupsim on the hub with a lane for s1 on the hub and one for s2 on a leaf broker (the shipped leaf
// configuration). Runs of s1 (hub), s2 (leaf) and none (hub) at once: every set arrives, each run's
// in order; each lane run's inbox traffic with the simulator is under its segment, and the leaf's run
// never writes to the simulator's unsegmented inbox. A value set through one lane is read through
// the other and through the main link. SIGTERM then ends zupsim with 0, its lanes stopped.
TEST_F(LanesRun, RunsOfTwoLanesAndOneWithoutAllArriveInOrderAndShareOneModel) {
  if (broker_->production()) GTEST_SKIP() << "the leaf's bridge authenticates to no production broker";
  const std::string leafConfigText = leafConfig(broker_->port(), "s2");
  ASSERT_FALSE(leafConfigText.empty());
  std::unique_ptr<PrivateBroker> leaf = PrivateBroker::startPlain(leafConfigText);
  ASSERT_TRUE(leaf);
  mosquitto_lib_init();
  Sniffer onHub(broker_->port());
  Sniffer onLeaf(leaf->port());
  ASSERT_TRUE(startSim(kModel, {"-lane", "s1", "-lane", "s2@" + leaf->address()}));

  std::optional<ChildProcess> runs[] = {startRun("r1", passes("B1"), "s1"),
                                        startRun("r2", passes("B2"), "s2", leaf->address()),
                                        startRun("r3", passes("B3"), "")};
  for (int k = 0; k < 3; ++k) {
    const std::string name = "r" + std::to_string(k + 1);
    SCOPED_TRACE(name);
    ASSERT_TRUE(runs[k]);
    EXPECT_EQ(runs[k]->waitFor(30s), 0) << errOf(name) << toolLogs();
    EXPECT_NE(outOf(name).find("done " + std::to_string(kPasses) + "\n"), std::string::npos) << outOf(name);
  }
  std::map<std::string, std::vector<int>> written;
  std::map<int, std::set<std::string>> namesBySender;  // the journal names each run by one address of its own
  for (const JournalRecord& record : waitForJournal(simJournalPath(), kOpSet, 3 * kPasses)) {
    const Message& m = record.message;
    if (m.opcode != kOpSet || m.items.size() != 2) continue;
    written[std::get<std::string>(m.items[0])].push_back(std::get<int>(m.items[1]));
    namesBySender[m.sender].insert(std::get<std::string>(m.items[0]));
  }
  std::vector<int> expected;
  for (int n = 1; n <= kPasses; ++n) expected.push_back(n);
  for (const char* name : {"B1", "B2", "B3"}) EXPECT_EQ(written[name], expected) << name;
  EXPECT_EQ(namesBySender.size(), 3u);
  for (const auto& [sender, names] : namesBySender) EXPECT_EQ(names.size(), 1u) << "sender " << sender;

  const std::string base = "zelq/" + instance_ + "/";
  const std::vector<std::string> hub = onHub.topics();
  const std::vector<std::string> leafTopics = onLeaf.topics();
  EXPECT_GT(countPrefixed(hub, base + "at/s1/to/-/zelq-10000-"), 0u);      // r1 to the s1 lane
  EXPECT_GT(countPrefixed(hub, base + "at/s1/to/-/zelq-800000-"), 0u);     // the s1 lane to r1
  EXPECT_GT(countPrefixed(hub, base + "to/-/zelq-10000-"), 0u);            // r3 to the main link
  EXPECT_GT(countPrefixed(leafTopics, base + "at/s2/to/-/zelq-10000-"), 0u);   // r2 to the s2 lane
  EXPECT_GT(countPrefixed(leafTopics, base + "at/s2/to/-/zelq-800000-"), 0u);  // the s2 lane to r2
  EXPECT_EQ(countPrefixed(leafTopics, base + "to/-/zelq-10000-"), 0u);        // r2 never to the main link

  std::optional<ChildProcess> setter = startRun("set", "{S} = 42\n", "s1");
  ASSERT_TRUE(setter);
  ASSERT_EQ(setter->waitFor(15s), 0) << errOf("set");
  std::optional<ChildProcess> readers[] = {startRun("get2", "message({S})\n", "s2", leaf->address()),
                                           startRun("get3", "message({S})\n", "")};
  for (int k = 0; k < 2; ++k) {
    const std::string name = k == 0 ? "get2" : "get3";
    ASSERT_TRUE(readers[k]);
    EXPECT_EQ(readers[k]->waitFor(15s), 0) << errOf(name);
    EXPECT_NE(outOf(name).find("42\n"), std::string::npos) << name << ": " << outOf(name);
  }

  sim_->kill(SIGTERM);
  EXPECT_EQ(sim_->waitFor(5s), 0) << toolLogs();
}

// zupsim killed under a run of its lane and a run of its main link: both end as for a lost
// simulator (the main link's will stands for the lane too).
TEST_F(LanesRun, AKilledSimulatorEndsTheRunsOfItsLaneAsThoseOfItsMainLink) {
  ASSERT_TRUE(startSim(kModel, {"-lane", "s1"}));
  const std::string endless = "message(\"up\")\nn = 0\nwhile (n >= 0)\n  n = n + 1\n  {B1} = n\n  wait(0.1)\nend\n";
  std::optional<ChildProcess> runs[] = {startRun("lane", endless, "s1"), startRun("main", endless, "")};
  for (const char* name : {"lane", "main"}) {
    ASSERT_TRUE(waitForText(dir_.path() + "/" + name + ".out", "up\n", 10s)) << name << ": " << errOf(name);
  }
  sim_->kill(SIGKILL);
  sim_->waitFor(5s);
  for (int k = 0; k < 2; ++k) {
    const std::string name = k == 0 ? "lane" : "main";
    SCOPED_TRACE(name);
    EXPECT_EQ(runs[k]->waitFor(6s), 1);
    EXPECT_EQ(errOf(name), "zup: Model process has terminated - aborting!\n");
  }
}

// A loopback port nothing listens on (bound, read and closed again).
int closedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

// Lanes that cannot be: zupsim says which, on standard error, and ends with its exit code.
TEST_F(LanesRun, ALaneThatCannotStartIsAnErrorThatNamesIt) {
  const std::string closed = "127.0.0.1:" + std::to_string(closedPort());
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string error;  // the first line on standard error
  };
  const Case kCases[] = {
      {{"-lane", "h9@" + closed}, 1,
       "zupsim: lane h9: no message bus reachable at broker " + closed + ", namespace " + instance_},
      {{"-lane", "h1", "-segment", "h1"}, 1, "zupsim: -lane h1: the main link serves segment h1 already"},
      {{"-lane", "h1@"}, 2, "zupsim: option -lane needs SEGMENT or SEGMENT@HOST:PORT, not 'h1@'"},
      {{"-lane", "h1", "-lane", "h1@" + closed}, 2, "zupsim: option -lane: segment h1 has a lane already"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.error);
    ChildOptions sim;
    sim.argv = {findProgram("zupsim")};
    for (const std::string& arg : busArgs(kClassSimulator)) sim.argv.push_back(arg);
    sim.argv.insert(sim.argv.end(), c.args.begin(), c.args.end());
    sim.stdoutPath = dir_.path() + "/bad.out";
    sim.stderrPath = dir_.path() + "/bad.err";
    std::optional<ChildProcess> child = ChildProcess::start(sim);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->waitFor(10s), c.exitCode);
    const std::string err = readTextFile(sim.stderrPath);
    EXPECT_EQ(err.substr(0, err.find('\n')), c.error) << err;
  }
}

}  // namespace
}  // namespace zup::testing
