// tests/e2e/waits_test.cpp: ramps, waits and sync of zup runs against zupsim and zupmon on a private broker.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/msg_port.h"
#include "tests/e2e/run_fixture.h"
#include "tools/common/journal.h"

namespace zup::testing {
namespace {

class WaitsRun : public RunFixture {
 protected:
  // The values the simulator received for the model variable `name`, in order.
  std::vector<double> setsOf(const std::string& name) const {
    std::vector<double> values;
    for (const JournalRecord& record : recordsOf(simJournal(), 48)) {
      const std::vector<Item>& items = record.message.items;
      if (items.size() == 2 && items[0] == Item(name)) {
        const double* real = std::get_if<double>(&items[1]);
        values.push_back(real ? *real : -999.0);
      }
    }
    return values;
  }

  // The 510 progress messages of the ramp at `line`: their states, and their model times.
  void progressOf(int line, std::vector<int>& states, std::vector<double>& times) const {
    for (const JournalRecord& record : recordsOf(monJournal(), 510)) {
      const std::vector<Item>& items = record.message.items;
      if (items.size() == 2 && items[0] == Item(line)) {
        states.push_back(std::get<int>(items[1]));
        times.push_back(record.message.msgTime);
      }
    }
  }
};

// Two ramps side by side: 0 to 10 over 5 in steps of 1, and 0 to 9 over 4.5, whose fifth step
// (due at 5) writes the end value. The script's last statement starts them; the run ends at the
// liveness check after the last step, well over a second later.
TEST_F(WaitsRun, RampsStepOnTheModelTimeGridAndKeepTheRunAlive) {
  ASSERT_TRUE(startSim("real V 0\nreal W 0\n", {"-speed", "2"}));
  ASSERT_TRUE(startMon());
  const RunResult run = runZup({.text = "ramp({V}, 10, 5, 1)\nramp({W}, 9, 4.5, 1)\n"});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(setsOf("V"), (std::vector<double>{2, 4, 6, 8, 10}));
  EXPECT_EQ(setsOf("W"), (std::vector<double>{2, 4, 6, 8, 9}));

  waitForJournal(monJournalPath(), 513);
  for (int line : {1, 2}) {
    SCOPED_TRACE(line);
    std::vector<int> states;
    std::vector<double> times;
    progressOf(line, states, times);
    EXPECT_EQ(states, (std::vector<int>{1, 2, 2, 2, 2, 3}));
    for (size_t k = 1; k < times.size(); ++k) EXPECT_GE(times[k], times[0] + static_cast<double>(k)) << k;
  }
  const std::vector<JournalRecord> mon = monJournal();
  ASSERT_FALSE(mon.empty());
  EXPECT_EQ(mon.back().message.opcode, 513);  // done only after the last step
}

// The simulator sends its status on its own every 0.4 s of wall time at 5 model seconds per
// second: model time jumps by about 2 at a time, and the steps left behind run at once, each
// with its own value. With a pushed status only sync asks for one.
TEST_F(WaitsRun, RampCatchesUpWhenModelTimeJumpsAndSyncAsksOnce) {
  ASSERT_TRUE(startSim("real V 0\n", {"-speed", "5", "-push", "0.4"}));
  ASSERT_TRUE(startMon());
  const RunResult run = runZup({.text = "wait(0.6, 1)\n{V} = -1\nsync(0)\n{V} = 0\nramp({V}, 10, 10, 1)\n"});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  // Step k writes k; a step that runs at or after the end (model time 10 after the start) writes
  // 10, so a jump over the end can leave out step 9.
  const std::vector<double> values = setsOf("V");
  ASSERT_GE(values.size(), 10u);
  EXPECT_EQ(values[0], -1);
  for (size_t k = 1; k + 1 < values.size(); ++k) EXPECT_EQ(values[k], static_cast<double>(k - 1)) << k;
  EXPECT_EQ(values.back(), 10);

  // Exactly one status request between the two sets around sync.
  const std::vector<JournalRecord> sim = simJournal();
  int between = -1;
  for (const JournalRecord& record : sim) {
    const Message& m = record.message;
    if (m.opcode == 48 && m.items.size() == 2 && m.items[1] == Item(-1.0)) between = 0;
    else if (m.opcode == 48 && m.items.size() == 2 && m.items[1] == Item(0.0)) break;
    else if (m.opcode == 32 && between >= 0) ++between;
  }
  EXPECT_EQ(between, 1);

  waitForJournal(monJournalPath(), 513);
  std::vector<int> states;
  std::vector<double> times;
  progressOf(5, states, times);
  ASSERT_EQ(states.size(), values.size() - 1);  // the start, then one per step
  EXPECT_EQ(states.back(), 3);
  size_t caughtUp = 0;
  for (size_t k = 1; k < times.size(); ++k) {
    EXPECT_GE(times[k], times[0] + static_cast<double>(k)) << k;
    if (k >= 2 && times[k] == times[k - 1]) ++caughtUp;
  }
  EXPECT_GT(caughtUp, 0u) << "no two steps ran at the same model time";
}

// A model-time wait ends at the first status at least its span later; the line after it is
// stamped accordingly.
TEST_F(WaitsRun, ModelTimeWaitHoldsTheSequence) {
  ASSERT_TRUE(startSim("real V 0\n", {"-speed", "4"}));
  ASSERT_TRUE(startMon());
  const RunResult run = runZup({.text = "wait(2)\n{V} = 1\n"});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(setsOf("V"), std::vector<double>{1});
  waitForJournal(monJournalPath(), 513);
  const std::vector<JournalRecord> traces = recordsOf(monJournal(), 508);
  ASSERT_EQ(traces.size(), 2u);
  const double waited = traces[1].message.msgTime - traces[0].message.msgTime;
  EXPECT_GE(waited, 2.0);
  EXPECT_LT(waited, 3.0);
}

// With the model clock stopped, a wall-clock wait still ends and a model-time wait never does:
// the operator interface stops the run.
TEST_F(WaitsRun, WallClockWaitEndsWhileModelTimeStandsStill) {
  ASSERT_TRUE(startSim("real V 0\n", {"-speed", "0"}));
  ASSERT_TRUE(startMon({"-stop-after", "1.5"}));
  const RunResult run = runZup({.text = "{V} = 1\nwait(0.4, 1)\n{V} = 2\nwait(0.001)\n{V} = 3\n"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "zup: Execution stopped - aborting!\n");
  EXPECT_EQ(setsOf("V"), (std::vector<double>{1, 2}));
  const std::vector<JournalRecord> sets = recordsOf(simJournal(), 48);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_GE(sets[1].wall - sets[0].wall, 0.35);
}

}  // namespace
}  // namespace zup::testing
