// tests/lang/statement_test.cpp: a record's partner and loop state, which share one word.
#include "lang/statement.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "lang/program_list.h"

namespace zup {
namespace {

TEST(StatementRecord, PartnerAndLoopStateShareTheirRoomWithoutLosingEither) {
  ProgramList program;
  StatementRecord* opener = program.newRecord();
  program.append(opener);
  ProgramNode* openerNode = program.cursorNode();

  StatementRecord end;
  EXPECT_EQ(end.partner(), nullptr);
  end.setPartner(openerNode);
  EXPECT_EQ(end.partner(), openerNode);

  StatementRecord loop;
  loop.loopState().counter = 3;
  loop.loopState().items = std::make_unique<std::string[]>(2);
  loop.everyTimes().period = 1.5;
  EXPECT_EQ(loop.partner(), nullptr);  // a loop has no partner
  EXPECT_EQ(loop.loopState().counter, 3);  // made once, kept
  EXPECT_EQ(loop.everyTimes().period, 1.5);

  // Moves carry the state over and leave nothing behind; the pools move records when they reuse
  // them. The address sanitizer build sees a double free or a leak here.
  StatementRecord moved = std::move(loop);
  EXPECT_EQ(moved.loopState().counter, 3);
  EXPECT_EQ(loop.partner(), nullptr);
  EXPECT_EQ(loop.loopState().counter, 0);  // a fresh state
  moved = std::move(end);
  EXPECT_EQ(moved.partner(), openerNode);
  moved.setPartner(nullptr);
  EXPECT_EQ(moved.partner(), nullptr);
}

}  // namespace
}  // namespace zup
