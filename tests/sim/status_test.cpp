// tests/sim/status_test.cpp: status messages in both forms, their drops, the derived state, and unsolicited status.
#include "sim/status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eval/eval_state.h"
#include "eval/model_name.h"
#include "platform/bus_port.h"
#include "sim/link_state.h"
#include "sim/model_link.h"
#include "sim/model_time_timers.h"

namespace zup {
namespace {

BusItem real(double v) { return BusItem::real(v); }
BusItem integer(int v) { return BusItem::integer(v); }
BusItem text(const char* v) { return BusItem::text(v); }

// The five items of one model's status.
std::vector<BusItem> entry(double time, int status) {
  return {real(time), integer(status), real(0), real(0), real(0)};
}

std::vector<BusItem> multi(const std::vector<std::pair<const char*, std::vector<BusItem>>>& entries) {
  std::vector<BusItem> items = {integer(static_cast<int>(entries.size()))};
  for (const auto& [id, five] : entries) {
    items.push_back(text(id));
    items.insert(items.end(), five.begin(), five.end());
  }
  return items;
}

BusMessage statusMessage(std::vector<BusItem> items, int senderClass = kClassSimulator, int sender = 7) {
  BusMessage message;
  message.sender = sender;
  message.senderClass = senderClass;
  message.frame.opcode = kOpStatus;
  message.frame.items = std::move(items);
  return message;
}

void deliver(std::vector<BusItem> items) {
  zelqMsgPort port;
  loadMessage(port, statusMessage(std::move(items)));
  onStatusMessage(&port);
}

class StatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetSimLink();
    resetEvalState();
  }
  void TearDown() override {
    resetSimLink();
    resetEvalState();
  }
};

TEST_F(StatusTest, NothingKnownReadsAsStatusZero) {
  EXPECT_EQ(modelStatus(), 0);
  EXPECT_EQ(simLink().modelStatus, -1);
  EXPECT_EQ(modelTime(), 0.0);
  EXPECT_EQ(startModelTime(), -1.0);
}

TEST_F(StatusTest, ReadsBothFormsAndDropsWhatDoesNotFit) {
  struct Case {
    const char* what;
    const char* mid;  // -mid argument; nullptr keeps three blanks
    std::vector<BusItem> items;
    bool accepted;
    double time;
    int status;
  };
  const Case cases[] = {
      {"single form", nullptr, entry(4.5, 3), true, 4.5, 3},
      {"second item a real", nullptr, {real(4.5), real(3), real(0), real(0), real(0)}, false, 0, 0},
      {"an item short", nullptr, {real(4.5), integer(3), real(0), real(0)}, false, 0, 0},
      {"multi, second entry", "DEF", multi({{"ABC", entry(1, 1)}, {"DEF", entry(2, 2)}}), true, 2, 2},
      {"multi, first entry", "ABC", multi({{"ABC", entry(1, 1)}, {"DEF", entry(2, 2)}}), true, 1, 1},
      {"multi, short -mid", "AB", multi({{"ABC", entry(1, 1)}, {"AB", entry(3, 4)}}), true, 3, 4},
      {"multi, no blank entry", nullptr, multi({{"ABC", entry(1, 1)}, {"DEF", entry(2, 2)}}), false, 0, 0},
      {"multi, blank entry", nullptr, multi({{"ABC", entry(1, 1)}, {"   ", entry(6, 6)}}), true, 6, 6},
      {"multi, n of 0", nullptr, {integer(0)}, false, 0, 0},
      {"multi, bad entry", "DEF", multi({{"DEF", {real(2), real(2), real(0), real(0), real(0)}}}), false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    resetSimLink();
    resetEvalState();
    if (c.mid) setDefaultModelId(c.mid);
    simLink().statusRequestPending = true;
    deliver(c.items);
    EXPECT_FALSE(simLink().statusRequestPending);  // cleared by every message, dropped or not
    EXPECT_EQ(simLink().modelStatus, c.accepted ? c.status : -1);
    EXPECT_EQ(modelTime(), c.accepted ? c.time : 0.0);
    EXPECT_EQ(startModelTime(), c.accepted ? c.time : -1.0);
  }
}

TEST_F(StatusTest, ActivationOnlyOnAChangeFromZero) {
  // Each step: the status delivered and whether takeStatusActivated then reports a change.
  const std::vector<std::pair<int, int>> steps = {{5, 0}, {0, 0}, {5, 1}, {5, 0}, {0, 0}, {7, 1}, {0, 0}};
  for (const auto& [status, activated] : steps) {
    deliver(entry(1, status));
    EXPECT_EQ(takeStatusActivated(), activated) << "after status " << status;
    EXPECT_EQ(takeStatusActivated(), 0);
  }
}

TEST_F(StatusTest, StartModelTimeIsTheFirstAcceptedTime) {
  deliver({real(1), real(1), real(0), real(0), real(0)});  // dropped: does not count as first
  deliver(entry(12.5, 1));
  deliver(entry(20.0, 1));
  EXPECT_EQ(startModelTime(), 12.5);
  EXPECT_EQ(modelTime(), 20.0);
}

TEST_F(StatusTest, UnsolicitedStatusOnlyFromTheSimulator) {
  simLink().simulatorAddress = 7;
  struct Case {
    const char* what;
    int senderClass;
    int sender;
    bool accepted;
  };
  const Case cases[] = {
      {"operator interface", kClassOperator, 7, false},
      {"another zup", kClassZup, 9, false},
      {"a second simulator", kClassSimulator, 8, false},
      {"our simulator", kClassSimulator, 7, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zelqMsgPort port;
    loadMessage(port, statusMessage(entry(3, 2), c.senderClass, c.sender));
    EXPECT_EQ(onUnsolicitedStatus(&port), c.accepted);
    EXPECT_EQ(simLink().statusPushed, c.accepted);
    EXPECT_EQ(simLink().modelStatus, c.accepted ? 2 : -1);
  }
}

TEST_F(StatusTest, AcceptedStatusRunsTheTimersWithTheNewTime) {
  std::vector<double> seen;
  addModelTimeTimer(kTimerAtTime, 5.0, [&](void*) { seen.push_back(modelTime()); });
  deliver(entry(4.0, 1));
  EXPECT_TRUE(seen.empty());
  deliver({real(9.0), real(1), real(0), real(0), real(0)});  // dropped: no timer run
  EXPECT_TRUE(seen.empty());
  deliver(entry(5.0, 1));
  EXPECT_EQ(seen, std::vector<double>{5.0});
}

}  // namespace
}  // namespace zup
