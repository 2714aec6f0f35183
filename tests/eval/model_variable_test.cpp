// tests/eval/model_variable_test.cpp: prefetch, cache marks, fetchFailed, names and writes of model variables.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "eval/model_name.h"
#include "tests/eval/eval_fixture.h"

namespace zup {
namespace {

using test::EvalTest;
using test::evaluateText;
using Journal = std::vector<std::string>;

// Gives the named records a type, as the start check would.
void typeRecord(const std::string& name, const Value& value) {
  VariableRecord* record = findVariable(name);
  ASSERT_NE(record, nullptr) << name;
  storeValue(*record, value);
}

TEST_F(EvalTest, CompilationRegistersModelVariablesInTreeOrder) {
  CompileOptions options;
  options.registerModelVariable = [](const Token& token) { registerModelVariable(token); };
  auto program = compileProgram("{b} = 1\n{a} = {B} + {x<i>}\n{c} = 3\n", options);
  ASSERT_TRUE(program);
  std::vector<std::string> names;
  forEachVariable([&](VariableRecord& record) {
    names.emplace_back(record.name);
    EXPECT_EQ(record.kind, TokenKind::ModelVariable);
    EXPECT_EQ(record.value.type, ValueType::TypeUnset);
    return 1;
  });
  EXPECT_EQ(names, (std::vector<std::string>{"c", "a", "b"}));
}

TEST_F(EvalTest, PrefetchReadsEachOccurrenceAndLeavesShareTheRecord) {
  test::CompiledExpression compiled = test::compileExpression("{A} * 10 + {A}");
  ASSERT_TRUE(compiled.tree);
  typeRecord("A", newInteger(0));
  link.counting["A"] = 0;  // the first read answers 1, the second 2
  Value v = compiled.evaluate();
  EXPECT_EQ(link.journal, (Journal{"read     A int", "read     A int"}));
  EXPECT_EQ(v.realValue, 22.0);  // both leaves read the value of the last fetch
  EXPECT_FALSE(fetchFailed());
  forEachVariable([](VariableRecord& record) {
    EXPECT_FALSE(isCached(record)) << record.name;
    return 1;
  });
  EXPECT_EQ(findVariable("A")->value.intValue, 2);  // the fetch refreshed the record
}

TEST_F(EvalTest, FailedFetchSetsTheFlagAndTheLeafAsksAgain) {
  test::CompiledExpression compiled = test::compileExpression("{A} + {B}");
  ASSERT_TRUE(compiled.tree);
  typeRecord("A", newReal(0.0));
  typeRecord("B", newReal(0.0));
  link.values["A"] = newReal(1.5);
  link.failing = {"B"};
  Value v = compiled.evaluate();
  EXPECT_TRUE(fetchFailed());
  EXPECT_EQ(v.realValue, 1.5);
  EXPECT_EQ(link.journal, (Journal{"read     A real", "read     B real", "read     B real"}));

  link.failing.clear();
  link.values["B"] = newReal(2.0);
  EXPECT_EQ(compiled.evaluate().realValue, 3.5);
  EXPECT_FALSE(fetchFailed());  // cleared by the next evaluation
}

// The link the prefetch hands its reads to: it notes the size of each batch of reads.
struct BatchingLink : test::FakeLink {
  std::vector<size_t> batches;
  std::vector<std::optional<Value>> readModelVariables(std::span<const ModelRead> reads) override {
    batches.push_back(reads.size());
    return FakeLink::readModelVariables(reads);
  }
};

// The prefetch gives the link all its reads at once, in the walk's order (a name written twice
// twice, a substituted name not at all), and puts each value into its own record; a failed one
// sets the flag and its leaf asks again.
TEST_F(EvalTest, PrefetchHandsItsReadsOverTogether) {
  BatchingLink batching;
  setModelLink(&batching);
  test::CompiledExpression compiled = test::compileExpression("{A} + {B} * {A} + {C<i>} + {F} - {ABC|D}");
  ASSERT_TRUE(compiled.tree);
  typeRecord("A", newInteger(0));
  typeRecord("B", newReal(0.0));
  typeRecord("F", newReal(0.0));
  typeRecord("ABC|D", newReal(0.0));
  batching.counting["A"] = 0;
  batching.values = {{"B", newReal(0.5)}, {"C0", newReal(100.0)}, {"D", newReal(1000.0)}};
  batching.failing = {"F"};
  const Value v = compiled.evaluate();
  EXPECT_EQ(batching.batches, std::vector<size_t>{5});
  EXPECT_EQ(batching.journal, (Journal{"read     A int", "read     B real", "read     A int", "read     F real",
                                       "read ABC D real", "read     C0 item", "read     F real"}));
  EXPECT_EQ(v.realValue, 2 + 0.5 * 2 + 100 + 0 - 1000);
  EXPECT_TRUE(fetchFailed());
  EXPECT_EQ(findVariable("B")->value.realValue, 0.5);
  setModelLink(&link);
}

TEST_F(EvalTest, UntypedRecordIsAskedForButReadsZero) {
  test::CompiledExpression compiled = test::compileExpression("{U} + 1");
  ASSERT_TRUE(compiled.tree);
  link.values["U"] = newInteger(7);
  EXPECT_EQ(compiled.evaluate().realValue, 1.0);
  EXPECT_TRUE(fetchFailed());
  EXPECT_EQ(link.journal, (Journal{"read     U unset", "read     U unset"}));
}

TEST_F(EvalTest, OnlyLeftAndRightLinksArePrefetched) {
  // The second argument hangs on the first one's next link: it is read on demand, untyped.
  test::CompiledExpression compiled = test::compileExpression("atan2({A}, {B})");
  ASSERT_TRUE(compiled.tree);
  typeRecord("A", newReal(0.0));
  typeRecord("B", newReal(0.0));
  link.values["A"] = newReal(0.0);
  link.values["B"] = newReal(1.0);
  EXPECT_EQ(compiled.evaluate().realValue, 0.0);
  EXPECT_EQ(link.journal, (Journal{"read     A real", "read     B real"}));
  EXPECT_EQ(findVariable("B")->value.realValue, 0.0);  // a read on demand leaves the record alone
}

TEST_F(EvalTest, BothSidesOfOrAreEvaluated) {
  test::assignScript("i", newInteger(3));
  link.values["x3"] = newInteger(1);
  evaluateText("1 || {x<i>}");
  EXPECT_EQ(link.journal, (Journal{"read     x3 item"}));
}

TEST_F(EvalTest, ModelIdPrefixes) {
  struct Case {
    const char* name;
    const char* modelId;
    const char* stripped;
  };
  const Case cases[] = {
      {"ABC|level", "ABC", "level"},
      {"ABC|", "   ", "ABC|"},  // four characters: no prefix
      {"AB|x", "   ", "AB|x"},
      {"level", "   ", "level"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(modelIdOf(c.name), c.modelId);
    EXPECT_EQ(stripModelId(c.name), c.stripped);
  }
  setDefaultModelId("DE");
  EXPECT_EQ(modelIdOf("level"), std::string_view("DE\0", 3));
  setDefaultModelId("WXYZ");
  EXPECT_EQ(modelIdOf("level"), "WXY");
  EXPECT_EQ(modelIdOf("ABC|level"), "ABC");
}

TEST_F(EvalTest, ExpandNameSubstitutesScriptVariables) {
  link.time = 42.5;
  test::assignScript("n", newInteger(3));
  test::assignScript("r", newReal(2.5));
  test::assignScript("s", newString("ab"));
  test::assignScript("inner", newString("<n>"));
  test::assignScript("self", newString("<self>"));
  struct Case {
    const char* name;
    const char* expanded;
  };
  const Case cases[] = {
      {"x<n>", "x3"},          {"x<r>", "x2.5"},     {"x<s>", "xab"},
      {"x<none>", "x0"},       {"x<n", "x<n"},       {"a<n>b<s>c", "a3babc"},
      {"ABC|t<N>", "ABC|t3"},  {"t<time>", "t42.5"}, {"x<inner>", "x3"},
      {"plain", "plain"},      {"x>n<", "x>n<"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(expandName(c.name), c.expanded);
  }
  EXPECT_EQ(expandName("x<self>"), "x<self>");  // names itself: stops, does not hang

  // Too long a result is given whole (the link refuses it), and growth stops there.
  test::assignScript("long", newString(std::string(300, 'z')));
  EXPECT_EQ(expandName("a<long><n>"), "a" + std::string(300, 'z') + "<n>");
  test::assignScript("twice", newString("<twice><twice>"));
  EXPECT_LE(expandName("<twice>").size(), 2 * kMaxModelNameLength);
}

TEST_F(EvalTest, ReadsUseThePrefixAsWrittenAndTheItemTypeWithoutARecord) {
  setDefaultModelId("DEF");
  test::CompiledExpression prefixed = test::compileExpression("{ABC|level}");
  test::CompiledExpression substituted = test::compileExpression("{t<i>}");
  ASSERT_TRUE(prefixed.tree && substituted.tree);
  typeRecord("ABC|level", newReal(0.0));
  test::assignScript("i", newInteger(2));
  link.values["level"] = newReal(4.5);
  link.values["t2"] = newString("7 on");
  EXPECT_EQ(prefixed.evaluate().realValue, 4.5);
  Value item = substituted.evaluate();
  EXPECT_EQ(item.type, ValueType::TypeString);
  EXPECT_EQ(item.text, "7 on");
  EXPECT_EQ(findVariable("t<i>"), nullptr);  // a name with a substitution is never registered
  EXPECT_EQ(link.journal, (Journal{"read ABC level real", "read DEF t2 item"}));
}

TEST_F(EvalTest, AssignmentsToModelVariables) {
  auto program = test::compileExpression("{ABC|level} + {Pump} + {t<i>}");
  ASSERT_TRUE(program.tree);
  typeRecord("ABC|level", newInteger(0));
  test::assignScript("i", newInteger(4));

  assignVariable(test::modelVariable("ABC|level"), newReal(2.9));
  assignVariable(test::modelVariable("Pump"), newInteger(3));   // registered, untyped
  assignVariable(test::modelVariable("t<i>"), newString("on"));  // no record: link asks the type
  EXPECT_EQ(link.journal, (Journal{"write ABC level int 2.900000", "write     Pump unset 3.000000",
                                   "write     t4 item on"}));
  EXPECT_EQ(findVariable("ABC|level")->value.intValue, 0);  // a write changes no record

  // A bare identifier with a model variable's name stores into that record, and sends nothing.
  link.journal.clear();
  test::assignScript("PUMP", newReal(1.5));
  EXPECT_EQ(findVariable("pump")->kind, TokenKind::ModelVariable);
  EXPECT_EQ(findVariable("pump")->value.realValue, 1.5);
  EXPECT_TRUE(link.journal.empty());
}

TEST_F(EvalTest, StoredModelValueMakesNoRequest) {
  auto program = test::compileExpression("{A} + {U}");
  ASSERT_TRUE(program.tree);
  typeRecord("A", newReal(6.5));
  EXPECT_EQ(storedModelValue(test::modelVariable("a")).realValue, 6.5);
  Value untyped = storedModelValue(test::modelVariable("U"));
  EXPECT_EQ(untyped.type, ValueType::TypeInteger);
  EXPECT_EQ(untyped.intValue, 0);
  EXPECT_EQ(storedModelValue(test::modelVariable("missing")).realValue, 0.0);
  EXPECT_EQ(storedModelValue(test::identifier("A")).realValue, 0.0);
  EXPECT_TRUE(link.journal.empty());
}

TEST_F(EvalTest, WithoutALinkModelVariablesReadZero) {
  setModelLink(nullptr);
  test::CompiledExpression compiled = test::compileExpression("{A} + 2");
  ASSERT_TRUE(compiled.tree);
  typeRecord("A", newInteger(5));
  EXPECT_EQ(compiled.evaluate().realValue, 2.0);
  EXPECT_TRUE(fetchFailed());
}

}  // namespace
}  // namespace zup
