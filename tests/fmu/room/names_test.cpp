// tests/fmu/room/names_test.cpp: bus names scripts can write and tell apart, or the FMU is refused (unless renamed).
#include <gtest/gtest.h>

#include "fmu/room/fmu_fixture.h"
#include "tools/zupsim/fmu/names.h"

namespace zup::fmu::testing {
namespace {

// Checks which variable names are accepted, first by calling unwritableReason directly, then by
// opening tanks whose names were altered. A bad or colliding name must make Model::open fail with
// a message that gives the names and their lines in the description. OpenOptions::renames then
// maps the FMU's own name to a new one, and the same archive opens. Lookups ignore letter case,
// whereas renames match the FMU's spelling exactly.
TEST(FmuNames, SaysWhyScriptsCannotWriteAName) {
  struct Case {
    std::string name;
    std::string reason;
  };
  // The bar matters only as the fourth character with something after it: "AB|x" has it third and
  // "ABC|" ends with it, so both pass, while "ABC|x" does not. The last row is one character over
  // the limit of 255.
  const std::vector<Case> cases = {
      {"der(x0)", ""},
      {"a.b.c", ""},
      {"A[2,3]", ""},
      {"AB|x", ""},  // too short for a model id: the whole text is the name
      {"ABC|", ""},
      {"ABC|x", "its fourth character \"|\" would make a model id of the first three"},
      {"h@V_type", "it contains \"@\", which starts an attribute suffix"},
      {"a<b>", "it contains \"<\", which starts a substitution"},
      {"a}b", "it contains \"}\", which ends a name"},
      {"", "it is empty"},
      {std::string(256, 'x'), "it is longer than 255 characters"},
  };
  for (const Case& c : cases) EXPECT_EQ(unwritableReason(c.name), c.reason) << c.name;
}

// The tank with its "count" called [name] instead.
std::string withCount(const std::string& name) {
  // The attribute and its quotes are part of the search text, so the word count elsewhere in the
  // description cannot match.
  return replaced(roomDescription(2), "name=\"count\"", "name=\"" + name + "\"");
}

TEST(FmuNames, RefusesNamesThatCollideOrCannotBeWrittenUnlessRenamed) {
  struct Case {
    std::string count;  // the name given to "count"
    std::string message;
  };
  const std::vector<Case> cases = {
      {"LEVEL", "names that scripts cannot tell apart, since they compare names without regard to letter case "
                "(rename them): \"level\" (line 25) and \"LEVEL\" (line 37)"},
      {"Tank.Level", "names that scripts cannot tell apart, since they compare names without regard to letter case "
                     "(rename them): \"Tank.Level\" (line 37) and \"tank.level\" (line 70)"},
      {"n@V", "names scripts cannot write (rename them): \"n@V\" (line 37): it contains \"@\", which starts an "
              "attribute suffix"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    Scratch scratch;
    std::string path = scratch.archive("names.fmu", roomEntries(2, withCount(c.count)));
    EXPECT_EQ(openError(path), path + ": " + c.message);
    // A refused open must remove whatever it unpacked.
    EXPECT_EQ(scratch.leftInTmp(), 0u);

    OpenOptions renamed;
    renamed.renames = {{c.count, "steps"}};
    auto model = Model::open(path, renamed);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Model>>(model)) << std::get<Error>(model).text;
    Model& m = *std::get<std::unique_ptr<Model>>(model);
    // Asked for in capitals to show that a new name is found without regard to case too.
    std::optional<size_t> steps = m.find("STEPS");
    ASSERT_TRUE(steps);
    // The variable keeps its FMI name beside the name it is served under.
    EXPECT_EQ(m.info().variables[*steps].fmiName, c.count);
    // The old name now finds only what it equals without regard to case ("level" for "LEVEL").
    std::optional<size_t> old = m.find(c.count);
    EXPECT_TRUE(!old || m.info().variables[*old].fmiName != c.count);
  }
}

TEST(FmuNames, RefusesRenamesOfNamesTheFmuLacksAndRenamesIntoCollisions) {
  Scratch scratch;
  std::string path = scratch.archive("room2.fmu", roomEntries(2, roomDescription(2)));
  OpenOptions unknown;
  // "level" exists and is left out of the message; "Level" is reported because only its case
  // differs.
  unknown.renames = {{"level", "h"}, {"nosuch", "x"}, {"Level", "y"}};  // FMI names match exactly
  EXPECT_EQ(openError(path, unknown), path + ": the FMU has no variable \"nosuch\", \"Level\" to rename");
  OpenOptions colliding;
  colliding.renames = {{"valve", "Gain"}};
  EXPECT_EQ(openError(path, colliding),
            path + ": names that scripts cannot tell apart, since they compare names without regard to letter case "
                   "(rename them): \"Gain\" (line 28) and \"gain\" (line 31)");
  EXPECT_EQ(scratch.leftInTmp(), 0u);
}

TEST(FmuNames, FindsWithoutRegardToCase) {
  Scratch scratch;
  std::unique_ptr<Model> model = scratch.openRoom(3);
  ASSERT_TRUE(model);
  for (const char* name : {"LEVEL", "Tank.Level", "a[2,3]", "X[1]", "Der"}) {
    SCOPED_TRACE(name);
    std::optional<size_t> found = model->find(name);
    if (std::string_view(name) == "Der") {
      EXPECT_FALSE(found);
      continue;
    }
    ASSERT_TRUE(found);
    // Both sides are folded because the model keeps the FMU's spelling, not the one asked for.
    EXPECT_EQ(foldCase(model->info().variables[*found].name), foldCase(name));
  }
}

}  // namespace
}  // namespace zup::fmu::testing
