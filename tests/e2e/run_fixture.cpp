// tests/e2e/run_fixture.cpp: starting zup for the end-to-end runs, waiting for it and reading back its output.
#include "tests/e2e/run_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <thread>

#include "platform/bus_connection.h"
#include "platform/protocol.h"

namespace zup::testing {
namespace {

using namespace std::chrono_literals;

// Standard input of this process taken from a file while a child is started, so that the child
// inherits it; put back by the destructor.
class StdinFrom {
 public:
  explicit StdinFrom(const std::string& path) : saved_(::dup(STDIN_FILENO)) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ::dup2(fd, STDIN_FILENO);
      ::close(fd);
    }
  }
  ~StdinFrom() {
    if (saved_ >= 0) {
      ::dup2(saved_, STDIN_FILENO);
      ::close(saved_);
    }
  }
  StdinFrom(const StdinFrom&) = delete;
  StdinFrom& operator=(const StdinFrom&) = delete;

 private:
  int saved_;
};

}  // namespace

bool RunFixture::startZup(const ZupRun& run) {
  zup_.reset();
  simMark_ = simJournal().size();
  monMark_ = monJournal().size();
  ChildOptions child;
  child.argv = {findProgram("zup")};
  if (child.argv[0].empty()) {
    ADD_FAILURE() << "zup is not built";
    return false;
  }
  for (const std::string& arg : busArgs(kClassZup)) child.argv.push_back(arg);
  child.argv.insert(child.argv.end(), run.options.begin(), run.options.end());
  scriptPath_ = dir_.write(run.script, run.text);
  child.argv.push_back(scriptPath_);
  const std::string settingsPath = settings_ ? dir_.write("settings", *settings_) : dir_.path() + "/no-settings";
  child.env = {{"ZUP_EXIT_PAUSE", "0"}, {"ZUP_SETTINGS", settingsPath}};
  child.env.insert(child.env.end(), run.env.begin(), run.env.end());
  child.unsetEnv = {"VORNEX_PREC", "VORNEX_BIN", "ZUP_CONSOLE"};
  child.stdoutPath = zupOutPath();
  child.stderrPath = zupErrPath();
  child.closedFds = run.closedFds;
  echo_ = "zup";
  for (size_t i = 1; i < child.argv.size(); ++i) echo_ += " " + child.argv[i];
  echo_ += " \n";
  {
    StdinFrom stdinFile(dir_.write("zup.in", run.input));
    zup_ = ChildProcess::start(child);
  }
  if (!zup_) ADD_FAILURE() << "zup did not start";
  return zup_.has_value();
}

RunResult RunFixture::finishZup(std::optional<std::chrono::milliseconds> limit) {
  RunResult result;
  result.echo = echo_;
  if (!zup_) return result;
  const std::optional<int> code = zup_->waitFor(limit.value_or(runLimit_));
  EXPECT_TRUE(code) << "zup did not end\n" << toolLogs();
  result.exitCode = code.value_or(-1);
  result.out = readTextFile(zupOutPath());
  result.err = readTextFile(zupErrPath());
  return result;
}

RunResult RunFixture::runZup(const ZupRun& run, std::optional<std::chrono::milliseconds> limit) {
  startZup(run);
  return finishZup(limit);
}

void RunFixture::waitForMon(size_t count) const {
  waitUntil([&] { return monJournal().size() >= monMark_ + count; });
}

void RunFixture::waitForSim(int opcode, size_t count) const {
  waitUntil([&] { return recordsOf(simRun(), opcode).size() >= count; });
}

void RunFixture::waitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
}

bool RunFixture::awaitPresent(int peerClass, bool present, std::chrono::milliseconds limit,
                              const PrivateBroker* broker) const {
  const PrivateBroker& on = broker != nullptr ? *broker : *broker_;
  BusOptions options{.broker = *parseBrokerAddress(on.address()), .instance = instance_};
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(100ms)) {
    std::unique_ptr<BusConnection> look = BusConnection::open(options, kClassZup);
    if (look && look->presentPeers(peerClass).empty() != present) return true;
  }
  return false;
}

void RunFixture::startAndReachSet(const std::string& text) {
  ASSERT_TRUE(startZup({.text = text}));
  const bool reached = pumpUntil([this] { return !recordsOf(simRun(), kOpSet).empty(); }, 10s);
  ASSERT_TRUE(reached) << toolLogs();
}

constexpr char kSimulatorGone[] = "zup: Model process has terminated - aborting!\n";

void RunFixture::expectKilledSimulatorEndsRun() {
  const auto killed = std::chrono::steady_clock::now();
  sim_->kill(SIGKILL);
  sim_->waitFor(5s);
  const RunResult run = finishZup(4s);
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 4s);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, kSimulatorGone);
}

void RunFixture::expectEndedForSilence(const RunResult& run) {
  const std::string gone = kSimulatorGone;
  EXPECT_EQ(run.exitCode, 1);
  ASSERT_GE(run.err.size(), gone.size()) << run.err;
  EXPECT_EQ(run.err.substr(run.err.size() - gone.size()), gone);
  EXPECT_EQ(run.err.rfind("zelq: ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find(" has not announced itself for "), std::string::npos) << run.err;
}

void RunFixture::expectNoSimulator(std::chrono::milliseconds brokerSettles) {
  const auto until = std::chrono::steady_clock::now() + brokerSettles;
  RunResult next = runZup({.options = {"-nomm"}, .script = "x.zup", .text = "x = 1\n"}, 10s);
  while (next.err.rfind("zup: no message bus broker answers", 0) == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(200ms);
    next = runZup({.options = {"-nomm"}, .script = "x.zup", .text = "x = 1\n"}, 10s);
  }
  EXPECT_EQ(next.exitCode, 1);
  EXPECT_EQ(next.err, "zup: no simulator on the bus (broker " + broker_->address() + ", namespace \"" + instance_ +
                          "\", model id \"   \"); nothing run\n");
}

std::vector<JournalRecord> RunFixture::recordsOf(const std::vector<JournalRecord>& records, int opcode) {
  std::vector<JournalRecord> found;
  for (const JournalRecord& record : records) {
    if (record.message.opcode == opcode) found.push_back(record);
  }
  return found;
}

std::vector<JournalRecord> RunFixture::since(std::vector<JournalRecord> records, size_t mark) {
  records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(std::min(mark, records.size())));
  return records;
}

}  // namespace zup::testing
