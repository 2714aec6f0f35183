// tests/tools/model_file_test.cpp: the model file reader, its errors, and the status schedule.
#include "tools/zupsim/model_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tools/zupsim/plant.h"

namespace zup {
namespace {

TEST(ModelFile, ReadsEveryKeyword) {
  ModelParseResult r = parseModelText(
      "# a comment line\n"
      "speed 2.5\n"
      "start 100\n"
      "push 0.25\n"
      "exit 130   # trailing comment\n"
      "status 0\n"
      "status 7 at 110\n"
      "model ABC\n"
      "integer COUNT -3\n"
      "real T1 20.5\n"
      "text MODE \"auto # not a comment\"\n"
      "list UNITS P101 \"tank 1\"\n"
      "list EMPTY\n"
      "model DEF\n"
      "status 4\n"
      "reply query real 2.5 integer 3 text ok\n"
      "reply 701\n");
  ASSERT_TRUE(r.description) << r.error;
  const ModelSpec& s = *r.description;
  EXPECT_EQ(s.speed, 2.5);
  EXPECT_EQ(s.start, 100.0);
  EXPECT_EQ(s.pushInterval, 0.25);
  EXPECT_EQ(s.exitAt, 130.0);
  EXPECT_FALSE(s.multiForm);
  EXPECT_EQ(s.defaultSchedule.statusAt(109), 0);
  EXPECT_EQ(s.defaultSchedule.statusAt(110), 7);

  ASSERT_EQ(s.models.size(), 2u);
  const ModelSection& abc = s.models[0];
  EXPECT_EQ(abc.id, "ABC");
  EXPECT_FALSE(abc.schedule);  // the default schedule applies
  EXPECT_EQ(abc.variables.at("COUNT").type, VarType::Integer);
  EXPECT_EQ(abc.variables.at("COUNT").intValue, -3);
  EXPECT_EQ(abc.variables.at("T1").realValue, 20.5);
  EXPECT_EQ(abc.variables.at("MODE").text, "auto # not a comment");
  EXPECT_EQ(abc.lists.at("UNITS"), (TextList{"P101", "tank 1"}));
  EXPECT_TRUE(abc.lists.at("EMPTY").empty());
  ASSERT_TRUE(s.models[1].schedule);
  EXPECT_EQ(s.models[1].schedule->statusAt(1e9), 4);

  ASSERT_EQ(s.replies.size(), 2u);
  EXPECT_EQ(s.replies[0].name, "query");
  EXPECT_EQ(s.replies[0].opcode, 0);
  EXPECT_EQ(s.replies[0].items, (std::vector<Item>{2.5, 3, std::string("ok")}));
  EXPECT_EQ(s.replies[1].opcode, 701);
  EXPECT_TRUE(s.replies[1].items.empty());
}

TEST(ModelFile, ImplicitBlankModel) {
  // Without "model" lines there is one model of three blanks, also for an empty file.
  for (const char* text : {"", "real X 1\n"}) {
    ModelParseResult r = parseModelText(text);
    ASSERT_TRUE(r.description) << r.error;
    ASSERT_EQ(r.description->models.size(), 1u);
    EXPECT_EQ(r.description->models[0].id, "   ");
  }
  // Declarations before the first "model" line belong to the blank model, which is then a model too.
  ModelParseResult r = parseModelText("real X 1\nmodel ABC\nreal X 2\n");
  ASSERT_TRUE(r.description) << r.error;
  ASSERT_EQ(r.description->models.size(), 2u);
  EXPECT_EQ(r.description->findModel("   ")->variables.at("X").realValue, 1.0);
  EXPECT_EQ(r.description->findModel("ABC")->variables.at("X").realValue, 2.0);
}

TEST(ModelFile, PlantAddsItsVariablesAndKeepsDeclaredStartValues) {
  ModelParseResult r = parseModelText("real LEVEL 3.5\nplant\n");
  ASSERT_TRUE(r.description) << r.error;
  const ModelSection& model = r.description->models[0];
  EXPECT_TRUE(model.plant);
  for (const PlantVariableSpec& description : kPlantVariables) EXPECT_TRUE(model.variables.count(std::string(description.name))) << description.name;
  EXPECT_EQ(model.variables.at("LEVEL").realValue, 3.5);
  EXPECT_EQ(model.variables.at("HEATER").type, VarType::Integer);
}

TEST(ModelFile, BuiltInPlantModelReads) {
  ModelParseResult r = parseModelText(builtInModelText());
  ASSERT_TRUE(r.description) << r.error;
  EXPECT_TRUE(r.description->models.at(0).plant);
  EXPECT_GT(r.description->pushInterval, 0.0);
}

TEST(ModelFile, ReportsFirstErrorWithItsLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case kCases[] = {
      {"speed 1\nfrobnicate 2\n", "2: unknown keyword 'frobnicate'"},
      {"speed -1\n", "1: 'speed' needs one number (0 or more)"},
      {"speed\n", "1: 'speed' needs one number (0 or more)"},
      {"push fast\n", "1: 'push' needs one number (0 or more)"},
      {"push 0.0001\n", "1: 'push' needs 0 (off) or a number from 0.001 to 1000000"},
      {"speed 2e6\n", "1: 'speed' needs a number from 0 to 1000000, or max"},
      {"exit 1 2\n", "1: 'exit' needs one number"},
      {"status x\n", "1: 'status' needs an integer, optionally followed by 'at' and a model time"},
      {"status 1 from 3\n", "1: 'status' needs an integer, optionally followed by 'at' and a model time"},
      {"model AB\n", "1: 'model' needs an id of three characters"},
      {"model ABC\nmodel ABC\n", "2: model 'ABC' given twice"},
      {"integer N 2.5\n", "1: 'integer' needs a whole number"},
      {"real R x\n", "1: 'real' needs a number"},
      {"text T\n", "1: 'text' needs a name and a value"},
      {"real X 1\nlist X a\n", "2: 'X' declared twice"},
      {"real X@V_type 1\n", "1: a name may not be empty or contain '@'"},
      {"text T \"open\n", "1: quote not closed"},
      {"reply q real\n", "1: 'reply' needs a message name or opcode, then pairs of type and value"},
      {"reply q list a\n", "1: unknown item type 'list' (integer, real or text)"},
      {"reply 0\n", "1: a reply opcode must be above 0"},
      {"plant\nplant\n", "2: 'plant' given twice"},
      {"text TEMP hot\nplant\n", "2: plant variable 'TEMP' must be a number"},
      {"step 0\n", "1: 'step' needs a number of model seconds above 0"},
      {"fmu\n", "1: 'fmu' needs the path of an FMU"},
      {"model ABC\nfmu a.fmu\nfmu b.fmu\n", "3: model 'ABC' has an FMU already"},
      {"model ABC\nreal X 1\nfmu a.fmu\n", "3: model 'ABC' has variables, lists or the plant: an FMU needs a model of its own"},
      {"model ABC\nfmu a.fmu\nreal X 1\n", "3: model 'ABC' is computed by an FMU: it takes no variables or lists"},
      {"fmu a.fmu\nplant\n", "2: model '   ' is computed by an FMU: it takes no plant"},
      {"set k 2\n", "1: 'set' belongs after the 'fmu' line of its model"},
      {"fmu a.fmu\nset k\n", "2: 'set' needs a variable name and a value"},
      {"fmu a.fmu\nrename a\n", "2: 'rename' needs the FMU's name of a variable and the name to serve it under"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    ModelParseResult r = parseModelText(c.text);
    EXPECT_FALSE(r.description);
    EXPECT_EQ(r.error, c.error);
  }
}

TEST(ModelFile, FmuModelsWithTheirSetsRenamesAndPathsFromTheFilesFolder) {
  const std::string dir = ::testing::TempDir() + "fmu_model_file";
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/two.model";
  std::ofstream(path) << "step 0.05\nspeed max\nmodel ABC\nfmu tank.fmu\nset k 0.3\nrename der(level) dlevel\n"
                         "model DEF\nfmu /abs/other.fmu\nmodel GHI\nreal X 1\n";
  ModelParseResult r = loadModelFile(path);
  ASSERT_TRUE(r.description) << r.error;
  const ModelSpec& s = *r.description;
  EXPECT_EQ(s.step, 0.05);
  EXPECT_EQ(s.speed, kSpeedMax);
  ASSERT_EQ(s.models.size(), 3u);
  EXPECT_EQ(s.models[0].fmu.path, dir + "/tank.fmu");
  EXPECT_EQ(s.models[0].fmu.line, 4);
  EXPECT_EQ(s.models[0].fmu.sets, (std::vector<std::pair<std::string, std::string>>{{"k", "0.3"}}));
  EXPECT_EQ(s.models[0].fmu.renames, (std::vector<std::pair<std::string, std::string>>{{"der(level)", "dlevel"}}));
  EXPECT_EQ(s.models[1].fmu.path, "/abs/other.fmu");
  EXPECT_TRUE(s.models[2].fmu.path.empty());
}

TEST(ModelFile, FileErrorsNameTheFile) {
  ModelParseResult r = loadModelFile("/nonexistent/dir/x.model");
  EXPECT_FALSE(r.description);
  EXPECT_EQ(r.error, "/nonexistent/dir/x.model: cannot be read");
}

TEST(StatusSchedule, StatusAtModelTimes) {
  StatusSchedule s;
  s.initial = 0;
  s.add(10, 5);
  s.add(5, 2);   // out of order in the file
  s.add(10, 6);  // same time: the later line wins
  struct Case {
    double time;
    int status;
  };
  const Case kCases[] = {{-1, 0}, {4.999, 0}, {5, 2}, {9.9, 2}, {10, 6}, {1e9, 6}};
  for (const Case& c : kCases) EXPECT_EQ(s.statusAt(c.time), c.status) << c.time;
}

TEST(Variables, AssignConvertsToTheVariablesType) {
  struct Case {
    VarType type;
    Item item;
    Item expected;
  };
  const Case kCases[] = {
      {VarType::Integer, 2.9, 2},                 // truncated, as zup converts
      {VarType::Integer, -2.9, -2},
      {VarType::Integer, 1e300, 2147483647},      // clamped, not undefined
      {VarType::Integer, std::string("42abc"), 42},
      {VarType::Real, 3, 3.0},
      {VarType::Real, std::string("1.5"), 1.5},
      {VarType::Text, 3, std::string("3")},
      {VarType::Text, 2.5, std::string("2.5")},
      {VarType::Text, std::string("x y"), std::string("x y")},
  };
  for (const Case& c : kCases) {
    Variable v;
    v.type = c.type;
    EXPECT_TRUE(assignItem(v, c.item));
    EXPECT_EQ(itemOf(v), c.expected);
  }
  Variable v;
  EXPECT_FALSE(assignItem(v, TextList{"a"}));
}

}  // namespace
}  // namespace zup
