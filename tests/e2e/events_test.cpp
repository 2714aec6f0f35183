// tests/e2e/events_test.cpp: at, after and when blocks of zup runs against zupsim and zupmon on a private broker.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/msg_port.h"
#include "tests/e2e/run_fixture.h"
#include "tools/common/journal.h"

namespace zup::testing {
namespace {

// What the operator interface saw of the events: opcode and the line item (0 for none).
struct Seen {
  int opcode = 0;
  int line = 0;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& seen) { return out << seen.opcode << ":" << seen.line; }

class EventsRun : public RunFixture {
 protected:
  // The sets the simulator received, as "NAME=value".
  std::vector<std::string> sets() const {
    std::vector<std::string> found;
    for (const JournalRecord& record : simJournal()) {
      const Message& m = record.message;
      if (m.opcode != 48 || m.items.size() != 2) continue;
      const int* value = std::get_if<int>(&m.items[1]);
      found.push_back(std::get<std::string>(m.items[0]) + "=" + (value ? std::to_string(*value) : "?"));
    }
    return found;
  }

  // The line traces, event registrations and checks, run start and end that zupmon received.
  std::vector<Seen> eventTrail(bool withChecks) const {
    std::vector<Seen> trail;
    for (const JournalRecord& record : monJournal()) {
      const Message& m = record.message;
      const bool wanted = m.opcode == 508 || m.opcode == 509 || m.opcode == 512 || m.opcode == 513 ||
                          (withChecks && m.opcode == 511);
      if (!wanted) continue;
      const int* line = m.items.empty() ? nullptr : std::get_if<int>(&m.items[0]);
      trail.push_back({m.opcode, line ? *line : 0});
    }
    return trail;
  }

  static size_t countOf(const std::vector<Seen>& trail, int opcode) {
    size_t count = 0;
    for (const Seen& seen : trail) count += seen.opcode == opcode;
    return count;
  }
};

constexpr char kModel[] = "integer A 0\ninteger B 0\n";

// Two whens that hold at the first check run one after the other in registration order, each
// announced by 508 for its statement and closed by 511; the after block waits for its model time,
// checked every 200 ms meanwhile.
TEST_F(EventsRun, BlocksRunOneAtATimeInRegistrationOrder) {
  ASSERT_TRUE(startSim(kModel, {"-speed", "4"}));
  ASSERT_TRUE(startMon());
  const std::string script =
      "r = 0\n"           // 1
      "after (3)\n"       // 2
      "  {A} = 3\n"       // 3
      "end\n"             // 4
      "when (r == 0)\n"   // 5
      "  {A} = 1\n"       // 6
      "  r = 1\n"         // 7
      "end\n"             // 8
      "when (r == 1)\n"   // 9
      "  {A} = 2\n"       // 10
      "end\n";            // 11
  const RunResult run = runZup({.text = script});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(sets(), (std::vector<std::string>{"A=1", "A=2", "A=3"}));

  waitForJournal(monJournalPath(), 513);
  // The first check runs the two whens and finds the after not yet due (511 each); the after runs
  // at a later check.
  const std::vector<Seen> trail = eventTrail(true);
  const std::vector<Seen> start = {{512, 0}, {508, 1}, {509, 2}, {509, 5}, {509, 9},
                                   {511, 0}, {508, 5}, {508, 6}, {508, 7}, {511, 0},
                                   {508, 9}, {508, 10}, {511, 0}};
  ASSERT_GE(trail.size(), start.size() + 4);
  EXPECT_EQ(std::vector<Seen>(trail.begin(), trail.begin() + static_cast<long>(start.size())), start);
  EXPECT_EQ(std::vector<Seen>(trail.end() - 4, trail.end()),
            (std::vector<Seen>{{508, 2}, {508, 3}, {511, 0}, {513, 0}}));
  EXPECT_GE(countOf(trail, 511), 5u);  // the after was checked at least once more before it was due
}

// The sequential part runs forever: the when is registered but never checked, let alone run.
TEST_F(EventsRun, AWhenNeverRunsWhileTheSequentialPartRuns) {
  ASSERT_TRUE(startSim(kModel, {"-speed", "10"}));
  ASSERT_TRUE(startMon({"-stop-after", "1.5"}));
  const RunResult run = runZup({.text = "when (1)\n  {A} = 1\nend\nevery (0.5)\n  {B} = 1\nend\n"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "zup: Execution stopped - aborting!\n");
  const std::vector<std::string> seen = sets();
  EXPECT_GT(seen.size(), 5u);
  for (const std::string& set : seen) EXPECT_EQ(set, "B=1");
  const std::vector<Seen> trail = eventTrail(true);
  EXPECT_EQ(countOf(trail, 509), 1u);
  EXPECT_EQ(countOf(trail, 511), 0u);
  for (const Seen& seen : trail) EXPECT_TRUE(seen.opcode != 508 || seen.line >= 4) << seen;
}

// An abort inside a block ends the process at once, also with another block still pending.
TEST_F(EventsRun, AbortInsideABlockEndsTheProcess) {
  ASSERT_TRUE(startSim(kModel, {"-speed", "4"}));
  ASSERT_TRUE(startMon());
  const RunResult run = runZup({.text = "at (1000)\n  {B} = 1\nend\nwhen (1)\n  {A} = 1\n  abort\n  {A} = 2\nend\n"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "");
  ASSERT_GE(run.out.size(), 10u);
  EXPECT_EQ(run.out.substr(run.out.size() - 10), "Aborting!\n");
  waitForSim(48, 1);  // zup ends at once; zupsim may not have journalled the set yet
  EXPECT_EQ(sets(), std::vector<std::string>{"A=1"});
  waitForJournal(monJournalPath(), 508, 3);
  const std::vector<Seen> trail = eventTrail(true);
  ASSERT_GE(trail.size(), 3u);
  EXPECT_EQ(std::vector<Seen>(trail.end() - 3, trail.end()), (std::vector<Seen>{{508, 4}, {508, 5}, {508, 6}}));
}

}  // namespace
}  // namespace zup::testing
