// tests/sim/status_link_test.cpp: status requests against zupsim's simulator: waiting, polling at most once a second, and pushed status.
#include "sim/status.h"

#include <gtest/gtest.h>

#include "eval/model_name.h"
#include "tests/sim/sim_link_fixture.h"

namespace zup::testing {
namespace {

int64_t frozenSecond = 100;
int64_t frozenClock() { return frozenSecond; }

TEST_F(SimLinkTest, WaitingRequestTakesTheAnswer) {
  if (!startLink("start 12.5\nspeed 0\nstatus 3\ninteger X 1\n")) return;
  requestStatus(true);
  EXPECT_EQ(modelStatus(), 3);
  EXPECT_EQ(modelTime(), 12.5);
  EXPECT_EQ(startModelTime(), 12.5);
  std::vector<Message> asked = received(kOpStatus);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].modelId, "   ");
  EXPECT_TRUE(asked[0].items.empty());
}

TEST_F(SimLinkTest, MultiModelAnswerUsesTheDefaultModel) {
  if (!startLink("speed 0\nmodel ABC\nstatus 1\ninteger X 1\nmodel DEF\nstatus 2\ninteger Y 1\n")) return;
  requestStatus(true);
  EXPECT_EQ(simLink().modelStatus, -1);  // no entry for three blanks: dropped
  setDefaultModelId("DEF");
  requestStatus(true);
  EXPECT_EQ(modelStatus(), 2);
}

TEST_F(SimLinkTest, PollingSendsAtMostOnceASecondWhileUnanswered) {
  if (!startLink("integer X 1\n", {"-mute"})) return;
  simLink().wallSeconds = frozenClock;
  for (int tick = 0; tick < 5; ++tick) requestStatus(false);
  frozenSecond = 101;
  for (int tick = 0; tick < 5; ++tick) requestStatus(false);
  EXPECT_EQ(received(kOpStatus).size(), 2u);
}

TEST_F(SimLinkTest, PollingAnswersArriveThroughTheTick) {
  if (!startLink("start 4\nspeed 0\nstatus 1\ninteger X 1\n")) return;
  requestStatus(false);
  EXPECT_TRUE(simLink().statusRequestPending);
  EXPECT_TRUE(pumpUntil([] { return !simLink().statusRequestPending; }, std::chrono::seconds(3)));
  EXPECT_EQ(modelStatus(), 1);
  EXPECT_EQ(modelTime(), 4.0);
  EXPECT_FALSE(simLink().statusPushed);
}

TEST_F(SimLinkTest, StatusSentByTheSimulatorOnItsOwnIsTaken) {
  if (!startLink("start 2\nspeed 0\npush 0.05\nstatus 5\ninteger X 1\n")) return;
  EXPECT_TRUE(pumpUntil([] { return simLink().statusPushed; }, std::chrono::seconds(3)));
  EXPECT_EQ(modelStatus(), 5);
  EXPECT_EQ(startModelTime(), 2.0);
}

}  // namespace
}  // namespace zup::testing
