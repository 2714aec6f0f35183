// tests/support/tools_fixture.h: a private broker with zupsim and zupmon started on it, and their journals read back.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/msg_port.h"
#include "tests/support/child_process.h"
#include "tests/support/private_broker.h"
#include "tools/common/journal.h"

namespace zup::testing {

// Starts a private broker per test (the test is skipped when mosquitto cannot start). zupsim and
// zupmon run as children on it, each with a journal in the test's temporary directory.
// Link the test with zup_test_support before zup_tools_common (the journal reader).
class ToolsFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The bus options that put a program of `peerClass` on this test's broker and namespace (with
  // its role's credentials on a production broker).
  std::vector<std::string> busArgs(int peerClass) const;

  // Starts zupsim on `modelText` (written to a model file) with `extraArgs`; true once it is on the bus.
  bool startSim(const std::string& modelText, const std::vector<std::string>& extraArgs = {});
  // Starts zupmon with `extraArgs`; true once it is on the bus.
  bool startMon(const std::vector<std::string>& extraArgs = {});
  // Starts `zupmon -sniff` on the test's namespace, writing to sniffPath(); nothing (with a test
  // failure) when it does not say within 5 s that it sniffs.
  std::optional<ChildProcess> startSniffer() const;
  std::string sniffPath() const { return dir_.path() + "/sniff.out"; }

  // Starts zup on the script at `scriptPath` as a run of the zup role (no exit pause); its
  // standard output and error go to zupOutPath() and zupErrPath().
  std::optional<ChildProcess> startZup(const std::string& scriptPath) const;
  std::string zupOutPath() const { return dir_.path() + "/zup.out"; }
  std::string zupErrPath() const { return dir_.path() + "/zup.err"; }

  std::vector<JournalRecord> simJournal() const { return readJournalFile(simJournalPath()); }
  std::vector<JournalRecord> monJournal() const { return readJournalFile(monJournalPath()); }
  std::string simJournalPath() const { return dir_.path() + "/zupsim.jsonl"; }
  std::string monJournalPath() const { return dir_.path() + "/zupmon.jsonl"; }
  std::string simOutput() const { return readTextFile(dir_.path() + "/zupsim.out"); }
  std::string monOutput() const { return readTextFile(dir_.path() + "/zupmon.out"); }
  std::string monOutputPath() const { return dir_.path() + "/zupmon.out"; }
  // Everything both tools wrote on their standard streams, for failure messages.
  std::string toolLogs() const;

  // Waits until a journal holds at least `count` records with `opcode`; gives all its records.
  std::vector<JournalRecord> waitForJournal(const std::string& path, int opcode, size_t count = 1,
                                            std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

  // Connects this test process to the broker as a peer of `ownClass` (the first port of the process).
  void connectTestPeer(int ownClass);
  // Runs the event loop until `done` holds, or `limit` has passed; gives `done`'s last answer.
  static bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

  TempDir dir_;
  std::string instance_ = "tools-test";  // the namespace of busArgs
  std::unique_ptr<PrivateBroker> broker_;
  std::optional<ChildProcess> sim_;
  std::optional<ChildProcess> mon_;
  std::unique_ptr<zelqMsgPort> testPort_;  // this process's own bus connection, when made

 private:
  std::optional<ChildProcess> startTool(const std::string& name, int peerClass, std::vector<std::string> args,
                                        const std::string& readyText);
};

}  // namespace zup::testing
