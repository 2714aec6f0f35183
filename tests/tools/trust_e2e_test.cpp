// tests/tools/trust_e2e_test.cpp: zup, zupsim and zupmon as processes under the production broker setup, attacked by holders of ordinary accounts.
#include <gtest/gtest.h>
#include <mosquitto.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

#include "platform/bus_frame.h"
#include "platform/bus_options.h"
#include "platform/msg_port.h"
#include "tests/support/child_process.h"
#include "tests/support/private_broker.h"
#include "tests/support/secure_bus.h"
#include "tools/common/journal.h"

namespace zup::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kInstance[] = "trust";
constexpr int kScriptName = 505;
constexpr int kRunDone = 513;
// A run that traces far more lines than a peer may leave unconfirmed, then waits past the answer limit.
constexpr char kLongTrace[] = "n = 0\nwhile (n < 300)\n n = n + 1\nend\nwait ([4])\n";
constexpr char kEndless[] = "n = 0\nwhile (n < 100000)\n n = n + 1\n wait ([0.1])\nend\n";

size_t countOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

size_t recordsWith(const std::vector<JournalRecord>& records, int opcode) {
  return static_cast<size_t>(std::count_if(records.begin(), records.end(),
                                           [&](const JournalRecord& r) { return r.message.opcode == opcode; }));
}

// Waits until the journal at `path` holds a record of `opcode`; false after `limit`.
bool waitForRecord(const std::string& path, int opcode, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (recordsWith(readJournalFile(path), opcode) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Publishes one retained message with `user`'s credentials, without a will, and disconnects: a
// presence that outlives the client that left it.
bool leaveRetained(const PrivateBroker& broker, const std::string& user, const std::string& topic,
                   const std::string& payload) {
  const TestPki& pki = *testPki();
  mosquitto* m = mosquitto_new(nullptr, true, nullptr);
  const std::string password = readTextFile(pki.passwordFile(user)).substr(0, readTextFile(pki.passwordFile(user)).find('\n'));
  mosquitto_username_pw_set(m, user.c_str(), password.c_str());
  mosquitto_tls_set(m, pki.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
  bool sent = mosquitto_connect(m, "127.0.0.1", broker.port(), 30) == MOSQ_ERR_SUCCESS &&
              mosquitto_publish(m, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 0, true) ==
                  MOSQ_ERR_SUCCESS;
  for (int i = 0; sent && i < 20; ++i) mosquitto_loop(m, 10, 1);
  mosquitto_disconnect(m);
  mosquitto_destroy(m);
  return sent;
}

class BusTrust : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testPki() == nullptr) GTEST_SKIP() << "openssl or mosquitto_passwd is missing";
    mosquitto_lib_init();
    // People with accounts of their own beside the role users: ann and ben watch runs, cal runs scripts.
    broker_ = PrivateBroker::startProduction("", personalAclBlock("zupmon", "ann") + personalAclBlock("zupmon", "ben") +
                                                     personalAclBlock("zup", "cal"));
    if (!broker_) GTEST_SKIP() << "mosquitto could not be started";
  }

  std::vector<std::string> busArgs(const std::string& user) const {
    return {"-host", broker_->address(), "-instance", kInstance, "-user", user,
            "-password-file", testPki()->passwordFile(user), "-cafile", testPki()->caFile};
  }

  // Starts `program` as `user` with `args`; its output goes to files named after `tag`. With
  // `readyText`, waits until its standard output shows it.
  std::optional<ChildProcess> start(const std::string& program, const std::string& user, std::vector<std::string> args,
                                    const std::string& tag, const std::string& readyText = "") {
    ChildOptions options;
    options.argv = {findProgram(program)};
    for (const std::string& arg : busArgs(user)) options.argv.push_back(arg);
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = {{"ZUP_EXIT_PAUSE", "0"}};
    options.stdoutPath = out(tag);
    options.stderrPath = err(tag);
    std::optional<ChildProcess> child = ChildProcess::start(options);
    if (child && !readyText.empty() && !waitForText(out(tag), readyText, 5s)) {
      ADD_FAILURE() << tag << " did not start: " << readTextFile(err(tag));
      return std::nullopt;
    }
    return child;
  }
  std::optional<ChildProcess> startSim() { return start("zupsim", "zupsim", {}, "zupsim", " model(s):"); }
  std::optional<ChildProcess> startMon(const std::string& user, const std::string& tag, std::vector<std::string> args = {}) {
    args.insert(args.end(), {"-journal", journal(tag)});
    return start("zupmon", user, args, tag, "zupmon: listening");
  }
  // Runs `script` as zup with `args` and `user`'s account; gives its exit code, or nothing when it
  // did not end in `limit`.
  std::optional<int> runZup(const std::string& script, std::vector<std::string> args, std::chrono::seconds limit,
                            const std::string& user = "zup") {
    args.push_back(dir_.write("run.zup", script));
    std::optional<ChildProcess> zup = start("zup", user, args, "zup");
    if (!zup) return std::nullopt;
    return zup->waitFor(limit);
  }

  std::string out(const std::string& tag) const { return dir_.path() + "/" + tag + ".out"; }
  std::string err(const std::string& tag) const { return dir_.path() + "/" + tag + ".err"; }
  std::string journal(const std::string& tag) const { return dir_.path() + "/" + tag + ".jsonl"; }

  TempDir dir_;
  std::unique_ptr<PrivateBroker> broker_;
};

// Accounts per person, end to end: a second operator account (ben, a copy of the zupmon block) is
// on the bus before ann's monitor; cal's run, told to trust ann, logs on to ann's monitor alone and
// says once that it ignored ben's.
TEST_F(BusTrust, RunLogsOnOnlyToTheTrustedOperator) {
  std::optional<ChildProcess> sim = startSim();
  std::optional<ChildProcess> rogue = startMon("ben", "ben");
  std::optional<ChildProcess> monitor = startMon("ann", "ann");
  ASSERT_TRUE(sim && rogue && monitor);
  EXPECT_EQ(runZup("n = 1\nn = 2\n", {"-operator-user", "ann"}, 20s, "cal"), 0) << readTextFile(err("zup"));
  ASSERT_TRUE(waitForRecord(journal("ann"), kRunDone, 5s)) << readTextFile(err("ann"));
  const std::string said = readTextFile(err("zup"));
  EXPECT_EQ(countOf(said, "zelq: ignoring the operator interface of user ben: the trusted user is ann\n"), 1u) << said;
  EXPECT_EQ(recordsWith(readJournalFile(journal("ann")), kScriptName), 1u);
  EXPECT_EQ(recordsWith(readJournalFile(journal("ben")), kScriptName), 0u);
  EXPECT_EQ(recordsWith(readJournalFile(journal("ben")), kRunDone), 0u);
}

// The operator account leaves a retained operator presence without a will and disconnects: the
// run neither stalls on the dead inbox nor fails; it drops the ghost after the answer limit.
TEST_F(BusTrust, GhostOperatorNeitherStallsNorFailsARun) {
  std::optional<ChildProcess> sim = startSim();
  ASSERT_TRUE(sim);
  BusFrame presence;
  presence.flags = kFrameControl;
  presence.opcode = static_cast<int32_t>(ControlCode::Presence);
  presence.items = {BusItem::integer(kClassOperator), BusItem::integer(1)};
  ASSERT_TRUE(leaveRetained(*broker_, "zupmon", presenceTopic(kInstance, kClassOperator, "zupmon/ghost"),
                            encodeFrame(presence)));
  EXPECT_EQ(runZup(kLongTrace, {}, 25s), 0) << readTextFile(err("zup"));
  EXPECT_EQ(countOf(readTextFile(err("zup")), "zelq: zupmon/ghost did not answer within 3 s; its presence is taken as gone\n"), 1u)
      << readTextFile(err("zup"));
}

// A zupmon stopped (SIGSTOP) long enough for the broker to drop it, then continued: it is back on
// the bus, records again and stops a new run.
TEST_F(BusTrust, MonitorStoppedAndContinuedTakesItsPlaceAgain) {
  std::optional<ChildProcess> sim = startSim();
  const std::string csv = dir_.path() + "/record.csv";
  std::optional<ChildProcess> monitor = startMon("zupmon", "zupmon", {"-stop-after-lines", "3", "-record", "TEMP", "-csv", csv});
  ASSERT_TRUE(sim && monitor);
  monitor->kill(SIGSTOP);
  std::this_thread::sleep_for(15s);  // well past the broker's keepalive limit (1.5 times 5 s, checked lazily)
  monitor->kill(SIGCONT);
  // The broker drops it only when it gets round to checking (on a loaded machine it may not have):
  // either way zupmon must be on the bus again before the run starts.
  const std::string lost = "zupmon: lost the message bus at " + broker_->address();
  const std::string back = "zupmon: back on the message bus at " + broker_->address();
  const auto settled = std::chrono::steady_clock::now() + 10s;
  std::this_thread::sleep_for(1s);  // time for it to notice a link the broker has closed
  while (std::chrono::steady_clock::now() < settled) {
    const std::string said = readTextFile(err("zupmon"));
    if (said.find(lost) == std::string::npos || said.find(back) != std::string::npos) break;
    std::this_thread::sleep_for(50ms);
  }
  const std::string said = readTextFile(err("zupmon"));
  ASSERT_TRUE(said.find(lost) == std::string::npos || said.find(back) != std::string::npos) << said;
  // It records again (samples come once a model second) before a run starts.
  const size_t stopped = countOf(readTextFile(csv), "\n");
  const auto recording = std::chrono::steady_clock::now() + 15s;
  while (countOf(readTextFile(csv), "\n") <= stopped && std::chrono::steady_clock::now() < recording) {
    std::this_thread::sleep_for(50ms);
  }
  const size_t rows = countOf(readTextFile(csv), "\n");
  ASSERT_GT(rows, stopped) << readTextFile(err("zupmon"));
  EXPECT_EQ(runZup(kEndless, {}, 20s), 1);
  EXPECT_EQ(readTextFile(err("zup")), "zup: Execution stopped - aborting!\n");
  EXPECT_TRUE(waitForText(out("zupmon"), "zupmon: stop sent (stop rule)", 2s));
  const auto deadline = std::chrono::steady_clock::now() + 5s;  // samples come once a model second
  while (countOf(readTextFile(csv), "\n") <= rows && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_GT(countOf(readTextFile(csv), "\n"), rows) << readTextFile(err("zupmon"));
}

}  // namespace
}  // namespace zup::testing
