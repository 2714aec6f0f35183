// tests/tools/simulator_test.cpp: the simulator's answers, its clock and status forms, and the plant.
#include "tools/zupsim/simulator.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tools/zupsim/plant.h"

namespace zup {
namespace {

// Calls the simulator directly, without a bus, and passes wall time in as a number, so clock
// results are exact and need no waiting. Model text is parsed into a spec, the spec builds a
// Simulator, and hand-made requests go through handle(), whose result is no answer, an empty
// answer or a list of items. The grid tests replace the model by a backend that counts its steps,
// to see when and over which interval it is advanced. The plant tests run advancePlant on a parsed
// section with no Simulator around it.
ModelSpec specOf(std::string_view text) {
  ModelParseResult r = parseModelText(text);
  EXPECT_TRUE(r.description) << r.error;
  return r.description ? *r.description : ModelSpec{};
}

// The default id is three blanks, the same id that the grid tests' unnamed model shows in its
// message "model '   ': ended".
Message request(int opcode, std::vector<Item> items, std::string modelId = "   ") {
  Message m;
  m.opcode = opcode;
  m.modelId = std::move(modelId);
  m.items = std::move(items);
  return m;
}

using Answer = std::optional<std::vector<Item>>;
// No answer means that nothing is sent back, while an empty answer is a reply without items. The
// tests keep them apart because an unknown name gets the empty reply and a silenced one gets
// nothing.
const Answer kNoAnswer = std::nullopt;
const Answer kEmptyAnswer = std::vector<Item>{};

// One variable of each type, a list, and a fixed reply to opcode 700, shared by several tests.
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
  // The items are the body of a read. A suffix after the name selects the type code or the
  // unscaled value, and -1 as a second item asks for a list. A prefix up to "|" does not matter
  // for a list.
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
  // In order: N gives 1, 3; its type query on T gives 1, 12; nope is unknown and gives 0; the
  // silenced R and the number 4 give -1 each; T gives 1, "hello"; the repeated N gives 1, 3 again.
  EXPECT_EQ(sim.handle(request(kOpReadMany, names)),
            (std::vector<Item>{1, 3, 1, 12, 0, -1, -1, 1, std::string("hello"), 1, 3}));
  // Asking for no names is still answered, with an empty reply; only mute makes the whole request
  // go unanswered.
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
  // One copy of the 600,000 characters fits, but two would make 1,200,000 and pass the limit. The
  // second T is therefore marked -1, and the small N after it still gets its value.
  EXPECT_EQ(sim.handle(request(kOpReadMany, {std::string("T"), std::string("T"), std::string("N")})),
            (std::vector<Item>{1, big, -1, 1, 3}));
}

TEST(Simulator, SetStoresInTheVariablesTypeAndIsNotAnswered) {
  Simulator sim(specOf(kModel), 0.0);
  // The value takes the variable's type, not the item's: 7.9 is cut to 7 in an integer, not
  // rounded to 8, and the integer 4 becomes 4.0 in a real.
  EXPECT_EQ(sim.handle(request(kOpSet, {std::string("N"), 7.9})), kNoAnswer);
  EXPECT_EQ(sim.handle(request(kOpSet, {std::string("R"), 4})), kNoAnswer);
  EXPECT_EQ(sim.handle(request(kOpSet, {std::string("T"), std::string("bye")})), kNoAnswer);
  sim.handle(request(kOpSet, {std::string("N")}));                 // no value: unchanged
  sim.handle(request(kOpSet, {std::string("ghost"), 1}));          // unknown: ignored
  EXPECT_EQ(sim.handle(request(kOpRead, {std::string("N")})), (std::vector<Item>{7}));
  EXPECT_EQ(sim.handle(request(kOpRead, {std::string("R")})), (std::vector<Item>{4.0}));
  EXPECT_EQ(sim.handle(request(kOpRead, {std::string("T")})), (std::vector<Item>{std::string("bye")}));
  // The set of an unknown name must not have created it.
  EXPECT_EQ(sim.handle(request(kOpRead, {std::string("ghost")})), kEmptyAnswer);
}

TEST(Simulator, NamedMessagesAnswerOnlyWhenAReplyIsGiven) {
  ModelSpec description = specOf("reply query integer 9\nreply unknown text z\nreply 700 real 1.5\n");
  Simulator sim(std::move(description), 0.0);
  std::vector<std::string> missing =
      sim.resolveReplies([](std::string_view name) { return name == "query" ? 650 : 0; });
  EXPECT_EQ(missing, (std::vector<std::string>{"unknown"}));
  // The reply is the fixed one from the model text, whatever items the request carries.
  EXPECT_EQ(sim.handle(request(650, {1, 2.0})), (std::vector<Item>{9}));
  EXPECT_EQ(sim.handle(request(700, {})), (std::vector<Item>{1.5}));
  // An opcode without a reply gets no answer at all, not an empty one.
  EXPECT_EQ(sim.handle(request(701, {})), kNoAnswer);
}

// The built-in plant runs without a settings store: it needs no message name from one.
TEST(Simulator, BuiltInPlantNeedsNoNamedMessages) {
  Simulator sim(specOf(builtInModelText()), 0.0);
  // This lookup knows no name, so a reply by name in the built-in text would come back as missing.
  EXPECT_EQ(sim.resolveReplies([](std::string_view) { return 0; }), std::vector<std::string>{});
  EXPECT_EQ(sim.handle(request(700, {})), (std::vector<Item>{2.5}));
}

TEST(Simulator, SilentNamesAndMute) {
  Simulator sim(specOf(kModel), 0.0);
  // Silencing goes by the variable or list name, so it also covers R@V_type and the list form of
  // L, while N is still answered.
  sim.silence("R");
  sim.silence("L");
  EXPECT_EQ(sim.handle(request(kOpRead, {std::string("R")})), kNoAnswer);
  EXPECT_EQ(sim.handle(request(kOpRead, {std::string("R@V_type")})), kNoAnswer);
  EXPECT_EQ(sim.handle(request(kOpRead, {std::string("L"), -1})), kNoAnswer);
  EXPECT_EQ(sim.handle(request(kOpRead, {std::string("N")})), (std::vector<Item>{3}));

  // Mute stops every kind of answer tried here, status and fixed replies included, but not the
  // handling of the request.
  sim.setMute(true);
  EXPECT_EQ(sim.handle(request(kOpStatus, {})), kNoAnswer);
  EXPECT_EQ(sim.handle(request(kOpRead, {std::string("N")})), kNoAnswer);
  EXPECT_EQ(sim.handle(request(700, {})), kNoAnswer);
  sim.handle(request(kOpSet, {std::string("N"), 1}));  // sets still take effect
  sim.setMute(false);
  EXPECT_EQ(sim.handle(request(kOpRead, {std::string("N")})), (std::vector<Item>{1}));
}

TEST(Simulator, ClockStatusScheduleAndExit) {
  // Model time is 10 + 2 * (wall - 100): wall 101.9 gives 13.8, still before the status change at
  // 14, and wall 105 gives 20, the exit time. Wall 101.0 comes after 102.0 and would give 12, so
  // the model stays at 14.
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
    // A status request must return the same items as statusItems().
    EXPECT_EQ(sim.handle(request(kOpStatus, {})), status);
  }
}

TEST(Simulator, MultiModelStatusAndModelSelection) {
  // A status line before the first model is the default schedule, used by ABC. DEF has its own,
  // which changes to 3 at time 5, so time 6 shows both.
  Simulator sim(specOf("status 1\nmodel ABC\nreal X 1\nmodel DEF\nstatus 0\nstatus 3 at 5\nreal X 2\n"), 0.0);
  sim.advanceTo(6.0);
  std::vector<Item> status = sim.statusItems();
  // The size is 1 + 2 * 6. For model k, counted from 0, the id is at 1 + 6k, the model time at 2 +
  // 6k and the status at 3 + 6k.
  ASSERT_EQ(status.size(), 13u);  // n, then an id and five items per model
  EXPECT_EQ(std::get<int>(status[0]), 2);
  EXPECT_EQ(std::get<std::string>(status[1]), "ABC");
  EXPECT_EQ(std::get<int>(status[3]), 1);   // the default schedule
  EXPECT_EQ(std::get<std::string>(status[7]), "DEF");
  EXPECT_NEAR(std::get<double>(status[8]), 6.0, 1e-9);
  EXPECT_EQ(std::get<int>(status[9]), 3);   // its own schedule

  // With more than one model the id has to match, and X gives a different value for each.
  EXPECT_EQ(sim.handle(request(kOpRead, {std::string("X")}, "ABC")), (std::vector<Item>{1.0}));
  EXPECT_EQ(sim.handle(request(kOpRead, {std::string("X")}, "DEF")), (std::vector<Item>{2.0}));
  EXPECT_EQ(sim.handle(request(kOpRead, {std::string("X")}, "   ")), kEmptyAnswer);  // no such model

  // One model answers every model id; "multi" still gives the multi-model form.
  Simulator single(specOf("model ABC\nmulti\nreal X 1\n"), 0.0);
  EXPECT_EQ(single.handle(request(kOpRead, {std::string("X")}, "ZZZ")), (std::vector<Item>{1.0}));
  // The count, then one id with its five items: 1 + 6.
  EXPECT_EQ(single.statusItems().size(), 7u);
}

TEST(Simulator, PlantFollowsTheModelClock) {
  Simulator sim(specOf("speed 10\nplant\n"), 0.0);
  sim.handle(request(kOpSet, {std::string("VALVE"), 1.0}));
  sim.handle(request(kOpSet, {std::string("HEATER"), 1}));
  // Reads through handle() like a peer would. std::get throws if the variable does not come back
  // as a real.
  auto real = [&sim](const char* name) { return std::get<double>(sim.handle(request(kOpRead, {std::string(name)}))->at(0)); };
  double level = real("LEVEL");
  double temp = real("TEMP");
  sim.advanceTo(1.0);  // 10 model seconds
  EXPECT_GT(real("LEVEL"), level);
  // Ten model seconds of heating; the tolerance leaves room for the heat lost to the surroundings
  // meanwhile.
  EXPECT_NEAR(real("TEMP"), temp + 10 * kHeatRate, 0.5);
}

// A model that counts its steps, refuses sets of "out", reports an event at a given step and
// ends at another.
class CountingBackend : public ModelBackend {
 public:
  int steps = 0;
  // The from and to of each advance, kept so that a test can compare the exact interval bounds.
  std::vector<std::pair<double, double>> calls;
  // Compared with the step count after it has gone up, so it counts from 1 and the default of -1
  // never matches.
  int eventAt = -1;
  int endAt = -1;

  std::string summary() const override { return "counting"; }
  std::optional<Item> read(std::string_view name) override {
    if (name == "steps") return Item{steps};
    return std::nullopt;
  }
  std::optional<VarType> typeOf(std::string_view name) override {
    return name == "steps" ? std::optional<VarType>(VarType::Integer) : std::nullopt;
  }
  std::optional<TextList> list(std::string_view) override { return std::nullopt; }
  // Gives the two outcomes that the caller must tell apart: "out" is refused with a reason, and
  // any other name is unknown.
  SetOutcome set(std::string_view name, const Item&) override {
    if (name == "out") return {SetOutcome::Kind::Refused, "the variable is an output"};
    return {SetOutcome::Kind::Unknown, ""};
  }
  AdvanceOutcome advance(double from, double to) override {
    calls.emplace_back(from, to);
    // Counted before the checks below, so eventAt = 3 means that the third step itself reports the
    // event.
    ++steps;
    AdvanceOutcome outcome;
    outcome.event = steps == eventAt;
    if (steps == endAt) outcome.message = "ended";
    return outcome;
  }
  // Stays true once the step count has reached endAt; a negative endAt means that the model does
  // not end.
  bool ended() const override { return endAt >= 0 && steps >= endAt; }
  int status(double) const override { return ended() ? 2 : 1; }
};

struct GridFixture {
  // Points into the backend that `sim` owns, so it is valid only as long as `sim` is. It must be
  // taken before the unique_ptr is moved away.
  CountingBackend* model = nullptr;
  std::unique_ptr<Simulator> sim;

  explicit GridFixture(std::string_view text) {
    ModelSpec description = specOf(text);
    auto backend = std::make_unique<CountingBackend>();
    model = backend.get();
    std::vector<std::unique_ptr<ModelBackend>> backends;
    backends.push_back(std::move(backend));
    sim = std::make_unique<Simulator>(std::move(description), std::move(backends), 100.0);
  }
  // The deadline is an hour away, so it does not cut a run short; wall time, an event, an end or
  // the exit time decides where it stops.
  GridRun stepTo(double wall) { return sim->stepGrid(wall, std::chrono::steady_clock::now() + std::chrono::hours(1)); }
};

TEST(SimulatorGrid, ModelTimeIsAWholeNumberOfStepsFromTheStart) {
  GridFixture f("start 1\nstep 0.1\nspeed 10\n");
  f.sim->advanceTo(103.0);  // a message's arrival moves nothing on a grid
  EXPECT_EQ(f.model->steps, 0);
  EXPECT_EQ(f.stepTo(100.35).steps, 35);  // 3.5 model seconds
  EXPECT_EQ(f.stepTo(100.35).steps, 0);
  // Ten wall seconds at speed 10 make 100 model seconds, or 1000 steps of 0.1, of which 35 are
  // already done.
  EXPECT_EQ(f.stepTo(110.0).steps, 965);
  // Compared exactly on purpose: adding 0.1 a thousand times would build up rounding error and
  // miss this value.
  EXPECT_EQ(f.sim->modelTime(), 1.0 + 1000 * 0.1);  // n * h from the start, not a sum of steps
  EXPECT_EQ(f.model->calls.back(), std::make_pair(1.0 + 999 * 0.1, 1.0 + 1000 * 0.1));
  EXPECT_EQ(std::get<double>(f.sim->statusItems()[0]), f.sim->modelTime());
}

TEST(SimulatorGrid, StopsAtAnEventAnEndAndTheExitTime) {
  // At speed max the steps do not depend on wall time, so repeated calls with 100.0 still make
  // progress.
  GridFixture f("step 1\nspeed max\nexit 50\n");
  f.model->eventAt = 3;
  f.model->endAt = 10;
  GridRun run = f.stepTo(100.0);
  // The run returns right after the step with the event. The next call goes on from there to the
  // end at step 10, which takes 7 more.
  EXPECT_EQ(run.steps, 3);
  EXPECT_TRUE(run.event);
  run = f.stepTo(100.0);
  EXPECT_EQ(run.steps, 7);
  EXPECT_EQ(run.messages, (std::vector<std::string>{"model '   ': ended"}));
  EXPECT_EQ(std::get<int>(f.sim->statusItems()[1]), 2);
  EXPECT_EQ(f.stepTo(200.0).steps, 0);  // an ended model takes no more steps

  GridFixture bounded("step 1\nspeed max\nexit 50\n");
  // With no event or end set, the exit time is the limit: 50 steps of 1 from 0.
  EXPECT_EQ(bounded.stepTo(100.0).steps, 50);
  EXPECT_TRUE(bounded.sim->exitDue());
  EXPECT_EQ(bounded.stepTo(100.0).steps, 0);
}

TEST(SimulatorGrid, AHeldModelStandsAtItsStartWithStatusZero) {
  GridFixture f("start 5\nstep 0.5\n");
  ModelSpec held = specOf("start 5\nstep 0.5\n");
  held.hold = true;
  std::vector<std::unique_ptr<ModelBackend>> backends;
  auto backend = std::make_unique<CountingBackend>();
  CountingBackend* model = backend.get();
  backends.push_back(std::move(backend));
  Simulator sim(std::move(held), std::move(backends), 100.0);
  EXPECT_EQ(sim.stepGrid(200.0, std::chrono::steady_clock::now()).steps, 0);
  EXPECT_EQ(std::get<int>(sim.statusItems()[1]), 0);
  // A held model is not behind, although 100 wall seconds have passed since it was set up.
  EXPECT_EQ(sim.lag(200.0), 0.0);
  sim.release(200.0);  // the clock starts from the start time when the first run logs on
  EXPECT_EQ(std::get<int>(sim.statusItems()[1]), 1);
  // One wall second after the release at normal speed is two steps of 0.5. The first runs from 5.0
  // to 5.5, so the time spent held is not caught up.
  EXPECT_EQ(sim.stepGrid(201.0, std::chrono::steady_clock::now() + std::chrono::hours(1)).steps, 2);
  EXPECT_EQ(model->calls.front(), std::make_pair(5.0, 5.5));
}

TEST(SimulatorGrid, ARefusedSetIsReportedAndAnUnknownOneIsNot) {
  GridFixture f("step 1\n");
  std::optional<SetRefusal> refused;
  // A refused set is still not answered on the bus; the caller learns of it only through the
  // second argument.
  EXPECT_EQ(f.sim->handle(request(kOpSet, {std::string("out"), 1.0}), &refused), kNoAnswer);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->name, "out");
  EXPECT_EQ(refused->reason, "the variable is an output");
  // Cleared first, so that a value found after the next call can only come from that call.
  refused.reset();
  f.sim->handle(request(kOpSet, {std::string("ghost"), 1.0}), &refused);
  EXPECT_FALSE(refused);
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
    // 100 steps of 100 s make 10,000 model seconds, taken as long enough to settle within 0.01.
    for (int k = 0; k < 100; ++k) advancePlant(model, 100.0);
    EXPECT_NEAR(model.variables.at("LEVEL").realValue, c.level, 0.01) << c.valve;
    EXPECT_NEAR(model.variables.at("TEMP").realValue, c.temp, 0.01) << c.valve;
  }
}

TEST(Plant, OneLongStepMatchesManySmallOnes) {
  ModelSection once = parseModelText("plant\n").description->models[0];
  assignItem(once.variables.at("VALVE"), 0.8);
  // Copied after the valve is set and before any advance, so both sections start from the same
  // state. 3000 steps of 0.01 s then cover the same 30 s.
  ModelSection often = once;
  advancePlant(once, 30.0);
  for (int k = 0; k < 3000; ++k) advancePlant(often, 0.01);
  EXPECT_NEAR(once.variables.at("LEVEL").realValue, often.variables.at("LEVEL").realValue, 0.01);  // one 30 s Euler step would be 1 m off
  advancePlant(once, -5.0);  // nothing happens for a step back
  advancePlant(once, std::nan(""));
  // A NaN that reached the level would stay there through later arithmetic, so the level must
  // still be finite.
  EXPECT_TRUE(std::isfinite(once.variables.at("LEVEL").realValue));
}

}  // namespace
}  // namespace zup
