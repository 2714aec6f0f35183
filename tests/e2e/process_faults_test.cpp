// tests/e2e/process_faults_test.cpp: zup, zupsim and zupmon under process faults: unreadable scripts, no memory, closed standard descriptors, signals, full disks, the log of executed runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/msg_port.h"
#include "tests/e2e/run_fixture.h"
#include "zup_process.h"
#include "platform/protocol.h"

namespace zup::e2e {
namespace {

using namespace std::chrono_literals;
using testing::ChildOptions;
using testing::ChildProcess;

using testing::RunFixture;

// A script named on the command line that opens but cannot be read gives the start-up's own
// message, never an uncaught exception: a directory, or a file whose read fails (/proc/self/mem
// fails at offset 0 even for root, who can read any file by its permissions).
TEST(UnreadableScript, CannotOpenAndExitOne) {
  struct Case {
    const char* name;
    bool directory;  // else a link to a file whose read fails
  };
  const Case kCases[] = {{"d.zuf", true}, {"m.zuf", false}, {"m.zup", false}};
  TempDir dir;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = dir.path() / c.name;
    if (c.directory) {
      std::filesystem::create_directory(path);
    } else {
      std::filesystem::create_symlink("/proc/self/mem", path);
    }
    const ProcessResult run = runProcess(zupPath(), {"-parse", c.name}, dir.path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string("Cannot open ") + c.name + "\n");
  }
}

// Out of memory is a message and exit code 1 whether it strikes while the script is read (a sparse
// 1 GiB file) or while it is compiled (600,000 statements in 3.6 MB), under a 64 MiB address space.
constexpr const char* kPrlimit = "/usr/bin/prlimit";

// Why a run under an address-space limit cannot be tested here; nothing when it can.
std::optional<std::string> noLimitedRuns() {
#if defined(__SANITIZE_ADDRESS__)
  return "the address sanitizer needs more address space than the limit leaves";
#endif
  if (!std::filesystem::exists(kPrlimit)) return "prlimit is not installed";
  return std::nullopt;
}

TEST(OutOfMemory, MessageAndExitOne) {
  if (const std::optional<std::string> why = noLimitedRuns()) GTEST_SKIP() << *why;
  const std::filesystem::path prlimit = kPrlimit;
  TempDir dir;
  dir.write("sparse.zup", "");
  std::filesystem::resize_file(dir.path() / "sparse.zup", 1ULL << 30);
  std::string statements;
  for (int i = 0; i < 600000; ++i) statements += "x = 1\n";
  dir.write("many.zup", statements);
  for (const char* script : {"sparse.zup", "many.zup"}) {
    SCOPED_TRACE(script);
    const ProcessResult run =
        runProcess(prlimit, {"--as=67108864", zupPath().string(), "-parse", script}, dir.path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "zup: Out of memory - aborting!\n");
  }
}

// A script from a pipe takes the room for its text that the limit leaves: under the same limit it
// compiles.
TEST(OutOfMemory, PipedScriptFitsUnderTheLimit) {
  if (const std::optional<std::string> why = noLimitedRuns()) GTEST_SKIP() << *why;
  TempDir dir;
  dir.write("small.zup", "x = 1\nif (x == 1)\n  x = 2\nend\n");
  const std::string command = std::string("cat small.zup | ") + kPrlimit + " --as=67108864 '" + zupPath().string() +
                              "' -parse /dev/stdin";
  const ProcessResult run = runProcess("/bin/sh", {"-c", command}, dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "Compilation phase successful.\n");
}

class ProcessFaultRun : public RunFixture {
 protected:
  // Starts zupsim and zupmon with standard input, output and error closed, each with its journal,
  // and waits until both are on the bus (their output, which would say so, goes nowhere).
  bool startToolsWithoutStandardDescriptors() {
    const std::string model = dir_.write("test.model", "integer N 0\n");
    const std::vector<int> closed = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
    sim_ = startTool({}, "zupsim", {model, "-journal", simJournalPath()}, closed);
    mon_ = startTool({}, "zupmon", {"-journal", monJournalPath()}, closed);
    return sim_ && mon_ && onTheBus(kClassSimulator) && onTheBus(kClassOperator);
  }

  // Starts `name` behind `prefix` (a program that sets a limit and runs it), with `closedFds`
  // closed, or else its output in NAME.out and NAME.err.
  std::optional<ChildProcess> startTool(const std::vector<std::string>& prefix, const std::string& name,
                                        const std::vector<std::string>& args, const std::vector<int>& closedFds = {}) {
    ChildOptions options;
    options.argv = prefix;
    options.argv.push_back(testing::findProgram(name));
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    const int peerClass = name == "zupsim" ? kClassSimulator : name == "zupmon" ? kClassOperator : kClassZup;
    for (const std::string& arg : busArgs(peerClass)) options.argv.push_back(arg);
    options.closedFds = closedFds;
    if (closedFds.empty()) {
      options.stdoutPath = dir_.path() + "/" + name + ".out";
      options.stderrPath = dir_.path() + "/" + name + ".err";
    }
    return ChildProcess::start(options);
  }

  // Waits until a peer of `peerClass` is on the bus.
  bool onTheBus(int peerClass) {
    if (!testPort_) connectTestPeer(kClassZup);
    zelqMsgPort probe;
    return pumpUntil([&] { return probe.is_user(peerClass) != 0; }, 10s);
  }

  // Ends a tool with SIGTERM and gives its exit code (none after 10 s).
  static std::optional<int> endTool(std::optional<ChildProcess>& tool) {
    if (!tool) return std::nullopt;
    tool->kill(SIGTERM);
    return tool->waitFor(10s);
  }

  // Waits until the log holds `text`, sends `signalNumber` and gives the exit code (none after 10 s).
  std::optional<int> signalWhenLogged(const std::string& logPath, const std::string& text, int signalNumber) {
    if (!testing::waitForText(logPath, text, 10s)) {
      ADD_FAILURE() << "the run did not log '" << text << "'\n" << testing::readTextFile(zupErrPath());
      return std::nullopt;
    }
    zup_->kill(signalNumber);
    return zup_->waitFor(10s);
  }
};

// With its standard descriptors closed, no program writes its output into its bus connection: the
// start check's list of unknown variables, which goes to standard error, goes nowhere; the run
// sets N and ends with 0, and both tools go on serving it.
TEST_F(ProcessFaultRun, ClosedStandardDescriptors) {
  ASSERT_TRUE(startToolsWithoutStandardDescriptors()) << "zupsim or zupmon did not come onto the bus";
  const testing::RunResult run = runZup({.text = "x = {MISSING}\nmessage(\"to nowhere\")\n{N} = 5\n",
                                         .closedFds = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}},
                                        15s);
  EXPECT_EQ(run.exitCode, 0);
  waitForSim(kOpSet, 1);
  const std::vector<JournalRecord> sets = recordsOf(simRun(), kOpSet);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].message.items, (std::vector<Item>{std::string("N"), 5}));
  EXPECT_EQ(recordsOf(waitForJournal(monJournalPath(), kOpRunDone), kOpRunDone).size(), 1u);
}

// SIGINT, SIGTERM and SIGHUP end a run wherever it is, in order: the message, the log complete,
// exit code 1, without the pause after a stop.
TEST_F(ProcessFaultRun, SignalsEndTheRunInOrder) {
  struct Case {
    const char* phase;
    const char* script;
    int signalNumber;
    const char* message;
  };
  const Case kCases[] = {
      {"sequential part", "message(\"busy\")\nwhile (1)\n  x = x + 1\nend\n", SIGINT,
       "zup: Interrupted by SIGINT - aborting!\n"},
      {"wait", "message(\"busy\")\nwait(100000)\n", SIGTERM, "zup: Interrupted by SIGTERM - aborting!\n"},
      {"block", "when (1)\n  message(\"busy\")\n  while (1)\n    x = x + 1\n  end\nend\n", SIGHUP,
       "zup: Interrupted by SIGHUP - aborting!\n"},
  };
  ASSERT_TRUE(startSim("integer N 0\n"));
  ASSERT_TRUE(startMon());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.phase);
    const std::string logPath = dir_.path() + "/" + c.phase + ".log";
    ASSERT_TRUE(startZup({.options = {"-log", logPath}, .text = c.script, .env = {{"ZUP_EXIT_PAUSE", "30"}}}));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(signalWhenLogged(logPath, "busy\n", c.signalNumber), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 25s);  // no 30 s pause
    EXPECT_EQ(testing::readTextFile(zupErrPath()), c.message);
    EXPECT_EQ(testing::readTextFile(logPath), "busy\n");
  }
}

// Output that cannot be written is reported once, with the file's name, and a script that runs to
// its end then exits with 1, not 0: the log on a full disk, the console on a full disk, a log that
// cannot be opened.
TEST_F(ProcessFaultRun, LostOutputIsReportedAndFailsTheRun) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::vector<std::pair<std::string, std::string>> env;
    const char* script;
    std::string err;
  };
  const std::string missingDir = dir_.path() + "/missing/run.log";
  const Case kCases[] = {
      {"log", {"-log", "/dev/full"}, {}, "message(\"a\")\nmessage(\"b\")\n",
       "zup: cannot write the log /dev/full: No space left on device\n"},
      {"console", {}, {{"ZUP_CONSOLE", "/dev/full"}}, "console(0)\nmessage(\"a\")\n",
       "zup: cannot write the console /dev/full: No space left on device\n"},
      {"log not opened", {"-log", missingDir}, {}, "message(\"a\")\n", "Cannot open: " + missingDir + "\n"},
  };
  ASSERT_TRUE(startSim("integer N 0\n"));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const testing::RunResult run = runZup({.options = c.options, .text = c.script, .env = c.env}, 15s);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, c.err);
  }
}

// A journal on a full disk: reported once, the tool goes on serving, and ends with 1.
TEST_F(ProcessFaultRun, FullJournalIsReportedAndFailsTheTool) {
  ASSERT_TRUE(startSim("integer N 0\n", {"-journal", "/dev/full"}));
  ASSERT_TRUE(startMon({"-journal", "/dev/full"}));
  EXPECT_EQ(runZup({.text = "{N} = 1\n"}, 15s).exitCode, 0);
  EXPECT_EQ(endTool(sim_), 1);
  EXPECT_EQ(endTool(mon_), 1);
  EXPECT_EQ(simOutput().find("zupsim: 1 model(s)"), 0u);
  EXPECT_EQ(testing::readTextFile(dir_.path() + "/zupsim.err"),
            "zupsim: cannot write the journal /dev/full: No space left on device\n");
  EXPECT_EQ(testing::readTextFile(dir_.path() + "/zupmon.err"),
            "zupmon: cannot write the journal /dev/full: No space left on device\n");
}

// A journal that reaches the file size limit keeps whole lines only: the line cut short is taken
// back, and zupsim, which a write past the limit used to kill, goes on and ends with 1.
TEST_F(ProcessFaultRun, JournalCutShortKeepsWholeLines) {
  const std::string prlimit = "/usr/bin/prlimit";
  if (!std::filesystem::exists(prlimit)) GTEST_SKIP() << "prlimit is not installed";
  const std::string journal = dir_.path() + "/limited.jsonl";
  sim_ = startTool({prlimit, "--fsize=4000"}, "zupsim", {dir_.write("test.model", "integer N 0\n"), "-journal", journal});
  ASSERT_TRUE(sim_ && onTheBus(kClassSimulator));
  const testing::RunResult run =
      runZup({.options = {"-nomm"}, .text = "i = 0\nwhile (i < 60)\n  {N} = i\n  i = i + 1\nend\n"}, 15s);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(endTool(sim_), 1);
  EXPECT_EQ(testing::readTextFile(dir_.path() + "/zupsim.err"),
            "zupsim: cannot write the journal " + journal + ": File too large\n");
  const std::string text = testing::readTextFile(journal);
  ASSERT_FALSE(text.empty());
  EXPECT_LE(text.size(), 4000u);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(readJournalFile(journal).size(), static_cast<size_t>(std::count(text.begin(), text.end(), '\n')));
}

// A run started by execute adds to the log of the run that started it; the parent's later
// messages follow, nothing is overwritten.
TEST_F(ProcessFaultRun, ExecutedRunAppendsToTheLog) {
  ASSERT_TRUE(startSim("integer N 0\n"));
  const std::string logPath = dir_.path() + "/run.log";
  const std::string child = dir_.write("child.zup", "message(\"child\")\n");
  const std::string binDir = std::filesystem::path(testing::findProgram("zup")).parent_path().string();
  const testing::RunResult run = runZup({.options = {"-nomm", "-log", logPath},
                                         .text = "message(\"parent\")\n"
                                                 "execute(\"" + child + "\")\n"
                                                 "wait(4, 1)\n"
                                                 "message(\"parent again\")\n",
                                         .env = {{"VORNEX_BIN", binDir}}},
                                        20s);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(testing::readTextFile(logPath), "parent\nchild\nparent again\n");
}

}  // namespace
}  // namespace zup::e2e
