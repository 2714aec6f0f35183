// tests/support/tools_fixture.cpp: starting the tools on a private broker, and waiting on their journals.
#include "tests/support/tools_fixture.h"

#include <algorithm>

#include "platform/event_loop.h"
#include "platform/msg_port.h"

namespace zup::testing {

namespace {

constexpr auto kStartLimit = std::chrono::seconds(5);

}  // namespace

void ToolsFixture::SetUp() {
  broker_ = PrivateBroker::start();
  if (!broker_) GTEST_SKIP() << "mosquitto could not be started";
  vyxInitialize("tools-test", nullptr, 0, 0);
}

void ToolsFixture::TearDown() {
  for (std::optional<ChildProcess>* child : {&sim_, &mon_}) {
    if (*child && (*child)->running()) {
      (*child)->kill(SIGTERM);
      (*child)->waitFor(std::chrono::seconds(2));
    }
    child->reset();
  }
  testPort_.reset();
  resetBus();
  vyxReset();
}

std::vector<std::string> ToolsFixture::busArgs(int peerClass) const {
  std::vector<std::string> args = broker_->clientArgs(peerClass);
  args.insert(args.end(), {"-instance", instance_});
  return args;
}

std::optional<ChildProcess> ToolsFixture::startTool(const std::string& name, int peerClass, std::vector<std::string> args,
                                                    const std::string& readyText) {
  std::string program = findProgram(name);
  if (program.empty()) {
    ADD_FAILURE() << name << " is not built";
    return std::nullopt;
  }
  ChildOptions options;
  options.argv = {program};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  for (const std::string& bus : busArgs(peerClass)) options.argv.push_back(bus);
  options.stdoutPath = dir_.path() + "/" + name + ".out";
  options.stderrPath = dir_.path() + "/" + name + ".err";
  std::optional<ChildProcess> child = ChildProcess::start(options);
  if (!child || !waitForText(options.stdoutPath, readyText, kStartLimit)) {
    ADD_FAILURE() << name << " did not start: " << readTextFile(options.stderrPath);
    return std::nullopt;
  }
  return child;
}

std::optional<ChildProcess> ToolsFixture::startZup(const std::string& scriptPath) const {
  ChildOptions zup;
  zup.argv = {findProgram("zup")};
  for (const std::string& arg : busArgs(kClassZup)) zup.argv.push_back(arg);
  zup.argv.push_back(scriptPath);
  zup.env = {{"ZUP_EXIT_PAUSE", "0"}};
  zup.stdoutPath = zupOutPath();
  zup.stderrPath = zupErrPath();
  return ChildProcess::start(zup);
}

std::optional<ChildProcess> ToolsFixture::startSniffer() const {
  ChildOptions options;
  options.argv = {findProgram("zupmon"), "-sniff"};
  for (const std::string& arg : busArgs(kClassOperator)) options.argv.push_back(arg);
  options.stdoutPath = sniffPath();
  options.stderrPath = dir_.path() + "/sniff.err";
  std::optional<ChildProcess> sniffer = ChildProcess::start(options);
  const bool sniffing = sniffer && waitForText(options.stderrPath, "zupmon: sniffing", std::chrono::seconds(5));
  EXPECT_TRUE(sniffing) << readTextFile(options.stderrPath);
  if (!sniffing) return std::nullopt;
  return sniffer;
}

bool ToolsFixture::startSim(const std::string& modelText, const std::vector<std::string>& extraArgs) {
  std::vector<std::string> args = {dir_.write("test.model", modelText), "-journal", simJournalPath()};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  sim_ = startTool("zupsim", kClassSimulator, args, " model(s):");
  return sim_.has_value();
}

bool ToolsFixture::startMon(const std::vector<std::string>& extraArgs) {
  std::vector<std::string> args = {"-journal", monJournalPath()};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  const bool receiver = std::find(args.begin(), args.end(), "-receiver") != args.end();
  mon_ = startTool("zupmon", receiver ? kClassInstance : kClassOperator, args, "zupmon: listening");
  return mon_.has_value();
}

std::vector<JournalRecord> ToolsFixture::waitForJournal(const std::string& path, int opcode, size_t count,
                                                        std::chrono::milliseconds limit) const {
  // The event loop keeps running meanwhile, so that this process's own writes leave it.
  std::vector<JournalRecord> records;
  pumpUntil(
      [&] {
        records = readJournalFile(path);
        size_t seen = 0;
        for (const JournalRecord& record : records) seen += record.message.opcode == opcode;
        return seen >= count;
      },
      limit);
  return records;
}

std::string ToolsFixture::toolLogs() const {
  std::string logs;
  for (const char* name : {"zupsim.out", "zupsim.err", "zupmon.out", "zupmon.err"}) {
    std::string text = readTextFile(dir_.path() + "/" + name);
    if (!text.empty()) logs += std::string("--- ") + name + "\n" + text;
  }
  return logs;
}

void ToolsFixture::connectTestPeer(int ownClass) {
  std::vector<std::string> args = {"tools-test"};
  for (const std::string& bus : busArgs(ownClass)) args.push_back(bus);
  testPort_ = std::make_unique<zelqMsgPort>(args, ownClass, 1, 0, 1);
  ASSERT_TRUE(zelqConnected()) << "the test could not reach its broker";
}

bool ToolsFixture::pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // A short timeout keeps vyx1Event from waiting longer than one slice when nothing arrives.
    vyxTimeoutId slice = vyxAddTimeout(10, [] {});
    vyx1Event();
    vyxCancelTimeout(slice);
    zelqScheduler(0);
  }
  return true;
}

}  // namespace zup::testing
