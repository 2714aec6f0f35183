// tests/sim/set_batch_test.cpp: a pass's sets held and sent as one set-many message, when each goes, and the status on a simulator's shared topic.
#include "sim/set_batch.h"

#include <gtest/gtest.h>

#include <functional>

#include "sim/run_warnings.h"
#include "tests/sim/sim_link_fixture.h"

namespace zup::testing {
namespace {

using namespace std::chrono_literals;

const char kModel[] = "real A 0\nreal B 0\nreal C 0\nmodel ABC\nreal D 0\n";

class SetBatchTest : public SimLinkTest {
 protected:
  bool startBatching(std::vector<std::string> simArgs = {"-set-many"}) {
    if (!startLink(kModel, simArgs)) return false;
    for (const char* name : {"A", "B", "C", "ABC|D"}) typedModelVariable(name, newReal(0));
    return true;
  }
  // {A} = 1 on line 3, {B} = 2 on line 4.
  static void writeAAndB() {
    noteRunLine(3);
    assignVariable(modelToken("A"), newReal(1));
    noteRunLine(4);
    assignVariable(modelToken("B"), newReal(2));
  }
  const std::vector<int>& frames() const { return sims_.back()->frames(); }
  std::vector<int> framesSince(size_t mark) const { return {frames().begin() + static_cast<long>(mark), frames().end()}; }
};

// The sets are held until the first of the events that may let the simulator or model time move
// on, then go as one message in the order written; what ends the batch goes after it.
TEST_F(SetBatchTest, SetsWaitForTheNextMessageOrTurnOfTheLoopAndGoAsOne) {
  if (!startBatching()) return;
  struct Case {
    const char* what;
    std::function<void()> after;
    std::vector<int> frames;  // the frames the simulator receives from the first set on
  };
  const Case cases[] = {
      {"a read", [] { leafValue(modelToken("C")); }, {kOpSetMany, kOpRead}},
      {"a waiting status request", [] { requestStatus(true); }, {kOpSetMany, kOpStatus}},
      {"a named message", [] { modelLink().sendMessage(300, "   ", {}); }, {kOpSetMany, 300}},
      {"the next turn of the loop",
       [this] { pumpUntil([&] { return !frames().empty() && frames().back() == kOpSetMany; }, 1000ms); },
       {kOpSetMany}},
      {"64 statements", [] { for (int k = 0; k < kHeldSetStatements; ++k) noteRunLine(5); }, {kOpSetMany}},
      // The held set of another model goes alone, as a plain set, when the batch is flushed.
      {"a set of another model", [] { assignVariable(modelToken("ABC|D"), newReal(4)); }, {kOpSetMany}},
      // An untyped set goes alone at once, after the batch.
      {"an untyped set",
       [] {
         registerModelVariable(modelToken("U"));
         assignVariable(modelToken("U"), newReal(5));
       },
       {kOpSetMany, kOpSet}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t mark = frames().size();
    const size_t setsBefore = received(kOpSet).size();
    writeAAndB();
    EXPECT_EQ(framesSince(mark), std::vector<int>{}) << "held";
    c.after();
    EXPECT_EQ(framesSince(mark), c.frames);
    const std::vector<Message> sets = received(kOpSet);
    ASSERT_GE(sets.size(), setsBefore + 2);
    EXPECT_EQ(sets[setsBefore].items, (std::vector<Item>{std::string("A"), 1.0}));
    EXPECT_EQ(sets[setsBefore + 1].items, (std::vector<Item>{std::string("B"), 2.0}));
    flushModelSets();
  }
  EXPECT_EQ(frames().back(), kOpSet) << "the other model's one held set went as a plain set";
}

// A simulator that does not announce the feature gets each set at once, alone, as before.
TEST_F(SetBatchTest, ASimulatorWithoutTheFeatureGetsEachSetAtOnce) {
  if (!startBatching({})) return;
  writeAAndB();
  EXPECT_EQ(frames(), (std::vector<int>{kOpSet, kOpSet}));
}

// A refusal of a value that went in a batch names the line that wrote it, not the line that
// was running when the batch went out.
TEST_F(SetBatchTest, ARefusalNamesTheLineThatWroteTheValue) {
  if (!startBatching()) return;
  zelqRegisterNonReply([](int opcode, zelqMsgPort* port) {
    if (opcode == kOpSetRefused) onSetRefused(port);
  });
  writeAAndB();
  noteRunLine(9);
  leafValue(modelToken("C"));
  ASSERT_EQ(frames().front(), kOpSetMany);
  BusFrame refusal;
  refusal.opcode = kOpSetRefused;
  refusal.setModelId("   ");
  refusal.items = {BusItem::text("B"), BusItem::text("2 is above the maximum 1"), BusItem::real(2.0)};
  ::testing::internal::CaptureStderr();
  bus_->deliver(sims_.back()->address(), refusal);
  pumpUntil([] { return false; }, 100ms);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "zup: line 4: {B} written, but the simulator refused the value: 2 is above the maximum 1\n");
}

// The status comes from the simulator's shared topic when it announces one: the run follows the
// simulator it logged on to, and only that one.
TEST_F(SetBatchTest, TheRunFollowsTheSharedStatusOfItsSimulatorOnly) {
  if (!startLink("status 3\npush 1000\nreal A 0\n", {"-status-topic"})) return;
  MemorySimulator& first = *sims_.back();
  EXPECT_FALSE(simLink().statusPushed) << "the push at log-on came before the run followed";
  followSimulatorStatus();
  EXPECT_TRUE(bus_->follows(first.address()));
  first.pushStatus();
  EXPECT_TRUE(pumpUntil([] { return simLink().statusPushed; }, 1000ms));
  EXPECT_EQ(modelStatus(), 3);

  ASSERT_TRUE(startSim("status 4\nreal A 0\n", {"-status-topic"}));
  simLink().simulatorAddress = sims_.back()->address();
  followSimulatorStatus();
  EXPECT_FALSE(bus_->follows(first.address()));
  EXPECT_TRUE(bus_->follows(sims_.back()->address()));
  first.pushStatus();  // no longer followed: dropped
  sims_.back()->pushStatus();
  EXPECT_TRUE(pumpUntil([] { return modelStatus() == 4; }, 1000ms));

  ASSERT_TRUE(startSim("status 5\nreal A 0\n"));  // one that pushes to each run alone
  simLink().simulatorAddress = sims_.back()->address();
  followSimulatorStatus();
  EXPECT_FALSE(bus_->follows(sims_[1]->address()));
  EXPECT_FALSE(bus_->follows(sims_.back()->address()));
}

}  // namespace
}  // namespace zup::testing
