// tests/tools/simulator_test.cpp: the simulator's answers, its clock and status forms, and the plant.
#include "tools/zupsim/simulator.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tools/zupsim/plant.h"

namespace zup {
namespace {

ModelSpec specOf(std::string_view text) {
  ModelParseResult r = parseModelText(text);
  EXPECT_TRUE(r.description) << r.error;
  return r.description ? *r.description : ModelSpec{};
}

Message request(int opcode, std::vector<Item> items, std::string modelId = "   ") {
  Message m;
  m.opcode = opcode;
  m.modelId = std::move(modelId);
  m.items = std::move(items);
  return m;
}

using Answer = std::optional<std::vector<Item>>;
const Answer kNoAnswer = std::nullopt;
const Answer kEmptyAnswer = std::vector<Item>{};

constexpr std::string_view kModel =
    "integer N 3\n"
    "real R 2.5\n"
    "text T \"hello\"\n"
    "list L p q r\n"
    "reply 700 real 1.5 text x\n";

TEST(Simulator, AnswersReadsTypeQueriesAndLists) {
  Simulator sim(specOf(kModel), 0.0);
  struct Case {
    const char* what;
    std::vector<Item> items;
    Answer answer;
  };
  const Case kCases[] = {
      {"integer read", {std::string("N")}, std::vector<Item>{3}},
      {"real read", {std::string("R")}, std::vector<Item>{2.5}},
      {"text read", {std::string("T")}, std::vector<Item>{std::string("hello")}},
      {"unscaled read", {std::string("R@V_unscaled")}, std::vector<Item>{2.5}},
      {"unknown read", {std::string("nope")}, kEmptyAnswer},
      {"names are exact", {std::string("n")}, kEmptyAnswer},
      {"integer type", {std::string("N@V_type")}, std::vector<Item>{5}},
      {"real type", {std::string("R@V_type")}, std::vector<Item>{1}},
      {"text type", {std::string("T@V_type")}, std::vector<Item>{12}},
      {"unknown type", {std::string("nope@V_type")}, kEmptyAnswer},
      {"list", {std::string("L"), -1}, std::vector<Item>{TextList{"p", "q", "r"}}},
      {"list with prefix", {std::string("ABC|L"), -1}, std::vector<Item>{TextList{"p", "q", "r"}}},
      {"unknown list", {std::string("M"), -1}, kEmptyAnswer},
      {"read without a name", {}, kNoAnswer},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(sim.handle(request(kOpRead, c.items)), c.answer) << c.what;
  }
}

// One entry per name, in order, each a count and what a read of that name gets: a name the read
// leaves unanswered (silenced, or not a text) is marked -1, so that the asker reads it alone.
TEST(Simulator, ReadManyAnswersEachNameAsItsReadWould) {
  Simulator sim(specOf(kModel), 0.0);
  sim.silence("R");
  const std::vector<Item> names = {std::string("N"), std::string("T@V_type"), std::string("nope"),
                                   std::string("R"), 4, std::string("T"), std::string("N")};
  EXPECT_EQ(sim.handle(request(kOpReadMany, names)),
            (std::vector<Item>{1, 3, 1, 12, 0, -1, -1, 1, std::string("hello"), 1, 3}));
  EXPECT_EQ(sim.handle(request(kOpReadMany, {})), kEmptyAnswer);
  sim.setMute(true);
  EXPECT_EQ(sim.handle(request(kOpReadMany, names)), kNoAnswer);
}

// A reply stays inside the bus's frame limit: an answer that would take it past leaves its name
// to a read of its own, and later names that still fit are answered.
TEST(Simulator, ReadManyLeavesWhatDoesNotFitToSingleReads) {
  Simulator sim(specOf(kModel), 0.0);
  const std::string big(600 * 1000, 'x');
  sim.handle(request(kOpSet, {std::string("T"), big}));
  EXPECT_EQ(sim.handle(request(kOpReadMany, {std::string("T"), std::string("T"), std::string("N")})),
            (std::vector<Item>{1, big, -1, 1, 3}));
}

TEST(Simulator, SetStoresInTheVariablesTypeAndIsNotAnswered) {
  Simulator sim(specOf(kModel), 0.0);
  EXPECT_EQ(sim.handle(request(kOpSet, {std::string("N"), 7.9})), kNoAnswer);
  EXPECT_EQ(sim.handle(request(kOpSet, {std::string("R"), 4})), kNoAnswer);
  EXPECT_EQ(sim.handle(request(kOpSet, {std::string("T"), std::string("bye")})), kNoAnswer);
  sim.handle(request(kOpSet, {std::string("N")}));                 // no value: unchanged
  sim.handle(request(kOpSet, {std::string("ghost"), 1}));          // unknown: ignored
  EXPECT_EQ(sim.handle(request(kOpRead, {std::string("N")})), (std::vector<Item>{7}));
  EXPECT_EQ(sim.handle(request(kOpRead, {std::string("R")})), (std::vector<Item>{4.0}));
  EXPECT_EQ(sim.handle(request(kOpRead, {std::string("T")})), (std::vector<Item>{std::string("bye")}));
  EXPECT_EQ(sim.variable("   ", "ghost"), nullptr);
}

TEST(Simulator, NamedMessagesAnswerOnlyWhenAReplyIsGiven) {
  ModelSpec description = specOf("reply query integer 9\nreply unknown text z\nreply 700 real 1.5\n");
  Simulator sim(std::move(description), 0.0);
  std::vector<std::string> missing =
      sim.resolveReplies([](std::string_view name) { return name == "query" ? 650 : 0; });
  EXPECT_EQ(missing, (std::vector<std::string>{"unknown"}));
  EXPECT_EQ(sim.handle(request(650, {1, 2.0})), (std::vector<Item>{9}));
  EXPECT_EQ(sim.handle(request(700, {})), (std::vector<Item>{1.5}));
  EXPECT_EQ(sim.handle(request(701, {})), kNoAnswer);
}

TEST(Simulator, SilentNamesAndMute) {
  Simulator sim(specOf(kModel), 0.0);
  sim.silence("R");
  sim.silence("L");
  EXPECT_EQ(sim.handle(request(kOpRead, {std::string("R")})), kNoAnswer);
  EXPECT_EQ(sim.handle(request(kOpRead, {std::string("R@V_type")})), kNoAnswer);
  EXPECT_EQ(sim.handle(request(kOpRead, {std::string("L"), -1})), kNoAnswer);
  EXPECT_EQ(sim.handle(request(kOpRead, {std::string("N")})), (std::vector<Item>{3}));

  sim.setMute(true);
  EXPECT_EQ(sim.handle(request(kOpStatus, {})), kNoAnswer);
  EXPECT_EQ(sim.handle(request(kOpRead, {std::string("N")})), kNoAnswer);
  EXPECT_EQ(sim.handle(request(700, {})), kNoAnswer);
  sim.handle(request(kOpSet, {std::string("N"), 1}));  // sets still take effect
  EXPECT_EQ(sim.variable("   ", "N")->intValue, 1);
}

TEST(Simulator, ClockStatusScheduleAndExit) {
  Simulator sim(specOf("start 10\nspeed 2\nstatus 0\nstatus 5 at 14\nexit 20\n"), 100.0);
  struct Case {
    double wall;
    double modelTime;
    int status;
    bool exit;
  };
  const Case kCases[] = {
      {100.0, 10.0, 0, false},
      {101.9, 13.8, 0, false},
      {102.0, 14.0, 5, false},
      {101.0, 14.0, 5, false},  // the model clock never runs backwards
      {105.0, 20.0, 5, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.wall);
    sim.advanceTo(c.wall);
    EXPECT_NEAR(sim.modelTime(), c.modelTime, 1e-9);
    std::vector<Item> status = sim.statusItems();
    ASSERT_EQ(status.size(), 5u);  // the single-model form: rvivrvrvrv
    EXPECT_NEAR(std::get<double>(status[0]), c.modelTime, 1e-9);
    EXPECT_EQ(std::get<int>(status[1]), c.status);
    EXPECT_EQ(sim.exitDue(), c.exit);
    EXPECT_EQ(sim.handle(request(kOpStatus, {})), status);
  }
}

TEST(Simulator, MultiModelStatusAndModelSelection) {
  Simulator sim(specOf("status 1\nmodel ABC\nreal X 1\nmodel DEF\nstatus 0\nstatus 3 at 5\nreal X 2\n"), 0.0);
  sim.advanceTo(6.0);
  std::vector<Item> status = sim.statusItems();
  ASSERT_EQ(status.size(), 13u);  // n, then an id and five items per model
  EXPECT_EQ(std::get<int>(status[0]), 2);
  EXPECT_EQ(std::get<std::string>(status[1]), "ABC");
  EXPECT_EQ(std::get<int>(status[3]), 1);   // the default schedule
  EXPECT_EQ(std::get<std::string>(status[7]), "DEF");
  EXPECT_NEAR(std::get<double>(status[8]), 6.0, 1e-9);
  EXPECT_EQ(std::get<int>(status[9]), 3);   // its own schedule

  EXPECT_EQ(sim.handle(request(kOpRead, {std::string("X")}, "ABC")), (std::vector<Item>{1.0}));
  EXPECT_EQ(sim.handle(request(kOpRead, {std::string("X")}, "DEF")), (std::vector<Item>{2.0}));
  EXPECT_EQ(sim.handle(request(kOpRead, {std::string("X")}, "   ")), kEmptyAnswer);  // no such model

  // One model answers every model id; "multi" still gives the multi-model form.
  Simulator single(specOf("model ABC\nmulti\nreal X 1\n"), 0.0);
  EXPECT_EQ(single.handle(request(kOpRead, {std::string("X")}, "ZZZ")), (std::vector<Item>{1.0}));
  EXPECT_EQ(single.statusItems().size(), 7u);
}

TEST(Simulator, PlantFollowsTheModelClock) {
  Simulator sim(specOf("speed 10\nplant\n"), 0.0);
  sim.handle(request(kOpSet, {std::string("VALVE"), 1.0}));
  sim.handle(request(kOpSet, {std::string("HEATER"), 1}));
  double level = sim.variable("   ", "LEVEL")->realValue;
  double temp = sim.variable("   ", "TEMP")->realValue;
  sim.advanceTo(1.0);  // 10 model seconds
  EXPECT_GT(sim.variable("   ", "LEVEL")->realValue, level);
  EXPECT_NEAR(sim.variable("   ", "TEMP")->realValue, temp + 10 * kHeatRate, 0.5);
}

TEST(Plant, SettlesAtItsEquilibriumAndStaysInTheTank) {
  struct Case {
    double valve;
    int heater;
    double level;  // after a long time
    double temp;
  };
  // Level: kMaxInflow * valve = kOutflowCoefficient * sqrt(level); temp: kAmbient + kHeatRate / kLossRate.
  const double halfValveLevel = std::pow(kMaxInflow * 0.5 / kOutflowCoefficient, 2);
  const Case kCases[] = {
      {0.5, 1, halfValveLevel, kAmbient + kHeatRate / kLossRate},
      {1.0, 0, kTankHeight, kAmbient},  // the open valve would go above the tank: it overflows
      {0.0, 0, 0.0, kAmbient},
      {7.0, 0, kTankHeight, kAmbient},  // the opening is taken as 0..1
  };
  for (const Case& c : kCases) {
    ModelSection model = parseModelText("plant\n").description->models[0];
    assignItem(model.variables.at("VALVE"), c.valve);
    assignItem(model.variables.at("HEATER"), c.heater);
    for (int k = 0; k < 100; ++k) advancePlant(model, 100.0);
    EXPECT_NEAR(model.variables.at("LEVEL").realValue, c.level, 0.01) << c.valve;
    EXPECT_NEAR(model.variables.at("TEMP").realValue, c.temp, 0.01) << c.valve;
  }
}

TEST(Plant, OneLongStepMatchesManySmallOnes) {
  ModelSection once = parseModelText("plant\n").description->models[0];
  assignItem(once.variables.at("VALVE"), 0.8);
  ModelSection often = once;
  advancePlant(once, 30.0);
  for (int k = 0; k < 3000; ++k) advancePlant(often, 0.01);
  EXPECT_NEAR(once.variables.at("LEVEL").realValue, often.variables.at("LEVEL").realValue, 0.01);  // one 30 s Euler step would be 1 m off
  advancePlant(once, -5.0);  // nothing happens for a step back
  advancePlant(once, std::nan(""));
  EXPECT_TRUE(std::isfinite(once.variables.at("LEVEL").realValue));
}

}  // namespace
}  // namespace zup
