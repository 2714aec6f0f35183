// tests/e2e/run_fixture.h: a fixture that runs the built zup on a script against zupsim and zupmon and collects what the run produced.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/tools_fixture.h"
#include "tools/common/journal.h"

namespace zup::testing {

// What one run of zup gave.
struct RunResult {
  int exitCode = -1;  // -1 when zup did not start or did not end in time
  std::string out;
  std::string err;
  std::string echo;  // the first line a run prints: "zup" and its arguments
};

// One run of zup: its command line, script and surroundings. Meant for designated initializers
// (every member has an initializer, so left-out members draw no warning).
struct ZupRun {
  std::vector<std::string> options{};  // after the bus options, before the script
  std::string script = "run.zup";      // the script's file name in the test's directory
  std::string text{};                  // the script
  std::vector<std::pair<std::string, std::string>> env{};  // on top of the fixture's environment
  std::string input{};                 // standard input
  std::vector<int> closedFds{};        // descriptors zup starts with closed (its output is then lost)
};

// ToolsFixture with zup runs on top: zup gets the bus options, ZUP_EXIT_PAUSE=0, a settings file
// of the fixture's choice and none of the caller's VORNEX_PREC, VORNEX_BIN or ZUP_CONSOLE; its
// output goes to zup.out and zup.err in the test's directory. Each start marks both journals, so
// that simRun and monRun give only what the current run produced.
class RunFixture : public ToolsFixture {
 protected:
  // Starts zup on `run`; false (with a test failure) when it is not built or does not start.
  bool startZup(const ZupRun& run);
  // Waits up to `limit` for the started zup to end and reads its output.
  RunResult finishZup(std::optional<std::chrono::milliseconds> limit = std::nullopt);
  // startZup and finishZup.
  RunResult runZup(const ZupRun& run, std::optional<std::chrono::milliseconds> limit = std::nullopt);

  // The journal records of the last run (since its start).
  std::vector<JournalRecord> simRun() const { return since(simJournal(), simMark_); }
  std::vector<JournalRecord> monRun() const { return since(monJournal(), monMark_); }
  // Waits until zupmon has journaled `count` records of the last run.
  void waitForMon(size_t count) const;
  // Waits until zupsim has journaled `count` records of `opcode` in the last run; a run that ends
  // at once can end before zupsim has journaled what it sent last.
  void waitForSim(int opcode, size_t count) const;

  // Whether a newcomer on `broker` (else the fixture's) finds (`present`) or misses a peer of
  // `peerClass` within `limit`: a fresh connection every 100 ms, so a retained ghost counts as present.
  bool awaitPresent(int peerClass, bool present, std::chrono::milliseconds limit,
                    const PrivateBroker* broker = nullptr) const;
  // Starts zup on `text` and waits until the simulator has its first set of {V}.
  void startAndReachSet(const std::string& text);
  // Kills the simulator (SIGKILL) under the started run: its will ends the run within 4 s, as for a
  // lost simulator.
  void expectKilledSimulatorEndsRun();
  // The run ended as for a lost simulator, after saying that the simulator's beats had stopped.
  static void expectEndedForSilence(const RunResult& run);
  // A new run on the fixture's broker finds no simulator. A node that has just got its routes back
  // may refuse connections for a moment: a run that finds no broker is started again, for at most
  // `brokerSettles`.
  void expectNoSimulator(std::chrono::milliseconds brokerSettles = std::chrono::milliseconds(0));

  // The records of `opcode` in `records`, in order.
  static std::vector<JournalRecord> recordsOf(const std::vector<JournalRecord>& records, int opcode);

  std::string zupOutPath() const { return dir_.path() + "/zup.out"; }
  std::string zupErrPath() const { return dir_.path() + "/zup.err"; }

  // The text of the settings file zup reads; none: ZUP_SETTINGS names a file that does not exist.
  std::optional<std::string> settings_;
  // How long finishZup waits by default.
  std::chrono::milliseconds runLimit_ = std::chrono::seconds(20);

  std::optional<ChildProcess> zup_;
  std::string scriptPath_;  // the last run's script
  std::string echo_;        // the last run's echo line

 private:
  static std::vector<JournalRecord> since(std::vector<JournalRecord> records, size_t mark);
  // Polls `done` until it holds or five seconds have passed.
  static void waitUntil(const std::function<bool()>& done);

  size_t simMark_ = 0;
  size_t monMark_ = 0;
};

}  // namespace zup::testing
