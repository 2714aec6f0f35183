// tests/sim/model_link_test.cpp: model variable reads, writes, type queries and lists against zupsim's simulator, checked on the wire.
#include "sim/model_link.h"

#include <gtest/gtest.h>

#include "eval/model_name.h"
#include "sim/run_warnings.h"
#include "tests/sim/sim_link_fixture.h"

namespace zup::testing {
namespace {

const char kModel[] =
    "integer COUNT 7\n"
    "real LEVEL 2.5\n"
    "text UNIT \"tank 1\"\n"
    "integer I1 0\n"
    "real R1 0\n"
    "text T1 x\n"
    "list UNITS p q r\n";

std::vector<Item> items(std::initializer_list<Item> list) { return list; }

TEST_F(SimLinkTest, ReadsTakeTheRecordsTypeOrElseTheItemsOwn) {
  if (!startLink(kModel)) return;
  typedModelVariable("COUNT", newInteger(0));
  typedModelVariable("LEVEL", newInteger(0));  // typed wrongly: the real reply does not pop
  registerModelVariable(modelToken("UNIT"));   // left untyped
  assignVariable(identifier("n"), newString("T"));

  struct Case {
    const char* name;
    Value expected;
  };
  const Case cases[] = {
      {"COUNT", newInteger(7)},
      {"LEVEL", newZero()},
      {"UNIT", newZero()},              // untyped: asked, but read as zero
      {"<n>1", newString("x")},         // no record: the item's own type
      {"LEV<n>", newZero()},            // no such variable: an empty answer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value value = leafValue(modelToken(c.name));
    EXPECT_EQ(value.type, c.expected.type);
    EXPECT_EQ(value.intValue, c.expected.intValue);
    EXPECT_EQ(value.text, c.expected.text);
  }
  std::vector<Message> asked = received(kOpRead, 5);
  ASSERT_EQ(asked.size(), 5u);
  EXPECT_EQ(asked[2].items, items({"UNIT"}));
  EXPECT_EQ(asked[3].items, items({"T1"}));
  EXPECT_EQ(asked[4].items, items({"LEVT"}));
}

TEST_F(SimLinkTest, PrefixesAndSubstitutionsOnTheWire) {
  if (!startLink(kModel)) return;
  setDefaultModelId("DEF");
  assignVariable(identifier("i"), newInteger(3));
  assignVariable(identifier("x"), newReal(2.5));
  struct Case {
    const char* written;
    const char* model;
    const char* name;
  };
  const Case cases[] = {
      {"ABC|level", "ABC", "level"},
      {"ABC|", "DEF", "ABC|"},
      {"AB|x", "DEF", "AB|x"},
      {"v<i>", "DEF", "v3"},
      {"v<x>", "DEF", "v2.5"},
      {"ABC|v<i>", "ABC", "v3"},
      {"v<none>", "DEF", "v0"},
  };
  for (const Case& c : cases) leafValue(modelToken(c.written));
  std::vector<Message> asked = received(kOpRead, std::size(cases));
  ASSERT_EQ(asked.size(), std::size(cases));
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].written);
    EXPECT_EQ(asked[k].modelId, cases[k].model);
    EXPECT_EQ(asked[k].items, items({cases[k].name}));
  }
}

TEST_F(SimLinkTest, WritesGoInTheVariablesType) {
  if (!startLink(kModel)) return;
  typedModelVariable("COUNT", newInteger(0));
  typedModelVariable("LEVEL", newReal(0));
  typedModelVariable("UNIT", newString(""));
  registerModelVariable(modelToken("ABC|UNTYPED"));
  assignVariable(identifier("k"), newInteger(1));

  struct Case {
    const char* target;
    Value value;
    std::vector<Item> sent;  // items of the set message
  };
  const Case cases[] = {
      {"COUNT", newReal(2.9), items({"COUNT", 2})},
      {"LEVEL", newInteger(3), items({"LEVEL", 3.0})},
      {"UNIT", newInteger(3), items({"UNIT", "3"})},
      {"UNIT", newReal(2.5), items({"UNIT", "2.5"})},
      {"LEVEL", newString("4.5 m"), items({"LEVEL", 4.5})},
      {"ABC|UNTYPED", newInteger(1), items({})},          // untyped record: no items at all
      {"I<k>", newReal(6.7), items({"I1", 6})},           // no record: the simulator's type
      {"R<k>@V_unscaled", newInteger(2), items({"R1@V_unscaled", 2.0})},
      {"T<k>", newInteger(8), items({"T1", "8"})},
      {"Q<k>", newInteger(8), items({"Q1", 8.0})},        // unknown to the simulator: real
  };
  for (const Case& c : cases) assignVariable(modelToken(c.target), c.value);

  std::vector<Message> sets = received(kOpSet, std::size(cases));
  ASSERT_EQ(sets.size(), std::size(cases));
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].target);
    EXPECT_EQ(sets[k].items, cases[k].sent);
    EXPECT_EQ(sets[k].senderClass, kClassZup);
  }
  EXPECT_EQ(sets[5].modelId, "ABC");
  // Type queries only for the names without a record.
  std::vector<Message> queries = received(kOpRead, 4);
  ASSERT_EQ(queries.size(), 4u);
  EXPECT_EQ(queries[0].items, items({"I1@V_type"}));
  EXPECT_EQ(queries[1].items, items({"R1@V_type"}));
  EXPECT_EQ(queries[2].items, items({"T1@V_type"}));
  EXPECT_EQ(queries[3].items, items({"Q1@V_type"}));
}

TEST_F(SimLinkTest, TooLongNamesAreRefusedWithoutARequest) {
  if (!startLink(kModel)) return;
  const std::string longName(256, 'n');
  const std::string longForQuery(249, 'q');  // fits, but not with "@V_type" appended
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(leafValue(modelToken(longName)).intValue, 0);
  assignVariable(modelToken(longForQuery), newInteger(1));
  StatementRecord loop;
  fetchNameList(loop, longName);
  leafValue(modelToken("COUNT"));  // a marker that does go out
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "zup: model variable name too long\n"
                     "zup: model variable name too long\n"
                     "zup: model variable name too long\n");
  std::vector<Message> asked = received(kOpRead);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].items, items({"COUNT"}));
  EXPECT_TRUE(received(kOpSet, 0).empty());
}

TEST_F(SimLinkTest, ListsKeepTheRepliesOrderForTheLoop) {
  if (!startLink(kModel)) return;
  StatementRecord statement;
  LoopState& loop = statement.loopState();
  loop.items = std::make_unique<std::string[]>(1);
  loop.itemCount = 1;
  fetchNameList(statement, "ABC|UNITS");
  ASSERT_EQ(loop.itemCount, 3);
  EXPECT_EQ(std::vector<std::string>(loop.items.get(), loop.items.get() + 3),
            (std::vector<std::string>{"r", "q", "p"}));
  EXPECT_EQ(loop.itemCount, 3);
  EXPECT_EQ(loop.counter, 3);

  fetchNameList(statement, "NOLIST");  // an answer without a list: an empty loop
  EXPECT_FALSE(loop.items);
  EXPECT_EQ(loop.itemCount, 0);
  EXPECT_EQ(loop.counter, 0);

  std::vector<Message> asked = received(kOpRead, 2);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].items, items({"ABC|UNITS", -1}));  // the prefix stays in the name
  EXPECT_EQ(asked[0].modelId, "ABC");
}

TEST_F(SimLinkTest, AReadWithoutAnswerReportsAndGivesZero) {
  // Only the simulator's absence makes a read fail at once; a silent one takes the full limit.
  if (!startLink(kModel)) return;
  simLink().simulatorAddress = 0;
  ::testing::internal::CaptureStderr();
  Value value = leafValue(modelToken("COUNT"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "zup: failed to get model variable\n");
  EXPECT_EQ(value.type, ValueType::TypeInteger);
  EXPECT_EQ(value.intValue, 0);
}

// Each case runs against a simulator that reads many names in one request and one that does not.
class ModelReads : public PeerKindTest {
 protected:
  // Reads COUNT, LEVEL and UNIT together while the simulator is killed 200 ms in; the
  // lost-simulator handler starts another with `returningArgs`, as -resume would. Every read
  // gets its value, and nothing is reported.
  void readWhileTheSimulatorDies(std::vector<std::string> returningArgs) {
    static ModelReads* test = nullptr;
    static std::vector<std::string> args;
    test = this;
    args = std::move(returningArgs);
    simLink().simulatorLost = [] {
      if (!test->startSim(kModel, args)) return;
      pumpUntil([] { return (simLink().simulatorAddress = logOnSimulator()) != 0; }, std::chrono::seconds(3));
    };
    vyxAddTimeout(200, [] { test->killSim(); });
    const ModelRead reads[] = {{"COUNT", "   ", ValueType::TypeInteger},
                               {"LEVEL", "   ", ValueType::TypeReal},
                               {"UNIT", "   ", ValueType::TypeString}};
    ::testing::internal::CaptureStderr();
    std::vector<std::optional<Value>> values = modelLink().readModelVariables(reads);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    simLink().simulatorLost = nullptr;
    ASSERT_EQ(values.size(), 3u);
    ASSERT_TRUE(values[0] && values[1] && values[2]);
    EXPECT_EQ(values[0]->intValue, 7);
    EXPECT_EQ(values[1]->realValue, 2.5);
    EXPECT_EQ(values[2]->text, "tank 1");
  }
};

// Reads sent together give what the same reads one by one give: the values and the messages on
// standard error in the reads' order. On the wire they go in the same order: in one request per
// model id to a simulator that reads many, else one request each. With no simulator every read
// fails, and each failure follows its own read's warning.
TEST_P(ModelReads, SentTogetherGiveWhatReadsOneByOneGive) {
  if (!startPeer(kModel)) return;
  const std::string tooLong(kMaxWireNameLength + 1, 'L');
  const ModelRead reads[] = {
      {"COUNT", "   ", ValueType::TypeInteger},
      {"NOPE", "   ", ValueType::TypeUnset},   // untyped: warned, asked, nothing
      {"LEVEL", "ABC", ValueType::TypeReal},
      {tooLong, "   ", ValueType::TypeReal},   // refused, no request
      {"UNIT", "   ", ValueType::TypeInteger},  // a text answer does not pop as integer
      {"UNIT", "   ", std::nullopt},            // the item's own type
      {"NOPE2", "   ", ValueType::TypeUnset},
      {"COUNT", "   ", ValueType::TypeInteger},
  };
  auto oneByOne = [&] {
    std::vector<std::optional<Value>> values;
    for (const ModelRead& read : reads) values.push_back(modelLink().readModelVariable(read.name, read.modelId, read.popType));
    return values;
  };
  auto texts = [](const std::vector<std::optional<Value>>& values) {
    std::vector<std::string> out;
    for (const auto& value : values) out.push_back(value ? valueText(*value) + "/" + std::to_string(int(value->type)) : "-");
    return out;
  };
  auto run = [&](bool together) {
    resetRunWarnings();
    runWarnings().typeCheckRan = true;
    runWarnings().line = 4;
    ::testing::internal::CaptureStderr();
    std::vector<std::optional<Value>> values = together ? modelLink().readModelVariables(reads) : oneByOne();
    return std::make_pair(texts(values), ::testing::internal::GetCapturedStderr());
  };

  const auto single = run(false);
  EXPECT_EQ(single.first, (std::vector<std::string>{"7/0", "-", "2.5/1", "-", "-", "tank 1/2", "-", "7/0"}));
  EXPECT_EQ(run(true), single);
  std::vector<Message> asked = modelRequests(14);
  if (GetParam()) {
    ASSERT_EQ(asked.size(), 9u);
    EXPECT_EQ(asked[7].opcode, kOpReadMany);
    EXPECT_EQ(asked[7].modelId, "   ");
    EXPECT_EQ(asked[7].items, items({"COUNT", "NOPE", "UNIT", "UNIT", "NOPE2", "COUNT"}));
    EXPECT_EQ(asked[8].modelId, "ABC");
    EXPECT_EQ(asked[8].items, items({"LEVEL"}));
  } else {
    ASSERT_EQ(asked.size(), 14u);
    for (size_t k = 0; k < 7; ++k) {
      EXPECT_EQ(asked[7 + k].items, asked[k].items) << k;
      EXPECT_EQ(asked[7 + k].modelId, asked[k].modelId) << k;
    }
  }

  simLink().simulatorAddress = 0;
  const auto absent = run(false);
  EXPECT_EQ(absent.second,
            "zup: failed to get model variable\n"
            "zup: line 4: {NOPE} read, but the simulator does not know it; 0 used\n"
            "zup: failed to get model variable\n"
            "zup: failed to get model variable\n"
            "zup: model variable name too long\n"
            "zup: failed to get model variable\n"
            "zup: failed to get model variable\n"
            "zup: line 4: {NOPE2} read, but the simulator does not know it; 0 used\n"
            "zup: failed to get model variable\n"
            "zup: failed to get model variable\n");
  EXPECT_EQ(run(true), absent);
}

// Reads sent together to a simulator that dies while one of them waits: those answered keep their
// answers, and the one left open is asked of the simulator that the lost-simulator handler brings
// back (as with -resume), without a "failed" message.
TEST_P(ModelReads, SentTogetherAreAskedOfTheSimulatorThatComesBack) {
  if (!startPeer(kModel, {"-silent", "LEVEL"})) return;
  readWhileTheSimulatorDies({});
  std::vector<Message> asked = received(kOpRead);  // the new simulator's journal
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].items, items({"LEVEL"}));
}

// Reads sent in one request to a simulator that dies before it answers are asked again of the
// one that comes back: in one request when it reads many too (the parameter), else one by one.
TEST_P(ModelReads, ABatchLeftOpenIsAskedAgainAsTheReturningSimulatorTakesIt) {
  if (!startLink(kModel, {"-mute"})) return;
  readWhileTheSimulatorDies(GetParam() ? std::vector<std::string>{} : std::vector<std::string>{"-single-reads"});
  std::vector<Message> asked = modelRequests(3);  // the new simulator's journal
  EXPECT_EQ(namesIn(asked), (std::vector<std::string>{"COUNT", "LEVEL", "UNIT"}));
  EXPECT_EQ(asked.size(), requestsFor(3));
}

INSTANTIATE_TEST_SUITE_P(Peers, ModelReads, ::testing::Bool(), peerKindName);

}  // namespace
}  // namespace zup::testing
