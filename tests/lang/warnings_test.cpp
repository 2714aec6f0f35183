// tests/lang/warnings_test.cpp: -warn findings on small scripts, silence on the correct forms, and on every example and docs script.
#include "lang/warnings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "lang/compiler.h"
#include "lang/diagnostics.h"

namespace zup {
namespace {

enum class Kinds { All, Traps, NoTraps };

// The warnings of [source] of the kinds asked for, or nothing when it does not compile.
std::optional<std::vector<Warning>> warningsOf(const std::string& source, Kinds kinds = Kinds::All) {
  std::ostringstream errors;
  setReportStream(&errors);
  std::unique_ptr<ProgramList> program = compileProgram(source, CompileOptions{});
  setReportStream(nullptr);
  resetDiagnostics();
  if (!program) return std::nullopt;
  std::vector<Warning> warnings = findWarnings(*program, source);
  if (kinds != Kinds::All) {
    std::erase_if(warnings, [&](const Warning& w) { return w.trap != (kinds == Kinds::Traps); });
  }
  return warnings;
}

// Goes through printWarnings, so the tests compare the printed lines with their script name and
// line number, not the fields of Warning.
std::string joined(const std::vector<Warning>& warnings) {
  std::ostringstream out;
  printWarnings(out, "s.zup", warnings);
  return out.str();
}

// The form of the expected text decides how it is compared. An empty one demands silence, one with
// a final line break must equal the whole output, and anything else is a passage that must occur
// in it.
struct Case {
  const char* source;
  const char* expected;  // the whole -warn output for a script named s.zup
};

// The common tail of the grouping warnings, kept out of the table and added when a case is
// compared. Its line break makes the match run to the end of the warning.
const std::string kLevels = " (each operator has a level of its own); write the brackets you mean\n";

// Each finding beside the correct form that must stay silent.
const Case kCases[] = {
    // Grouping that differs from the usual reading.
    {"x = a - b + c\n", "s.zup:1: warning: a - b + c is read as a - (b + c)"},
    {"x = a - (b + c)\ny = (a - b) + c\nz = a + b - c\nw = a - b - c\n", ""},
    {"x = a / b * c\n", "s.zup:1: warning: a / b * c is read as a / (b * c)"},
    {"x = a * b / c\ny = a / (b * c)\n", ""},
    {"x = a ^ b ^ c\n", "s.zup:1: warning: a ^ b ^ c is read as (a ^ b) ^ c"},
    {"x = a ^ (b ^ c)\ny = (a ^ b) ^ c\n", ""},
    {"x = -a ^ b\n", "s.zup:1: warning: -a ^ b is read as (-a) ^ b"},
    {"x = -(a ^ b)\ny = a ^ -b\nz = -a * b\n", ""},
    {"if (a < b == c) x = 1\n", "s.zup:1: warning: a < b == c is read as a < (b == c)"},
    {"if (a != b == c) x = 1\n", "s.zup:1: warning: a != b == c is read as a != (b == c)"},
    {"if ((a < b) == c) x = 1\nif (a < 1 && b > 2 && c == 3) y = 1\n", ""},
    {"if (a or b and c) x = 1\n", "s.zup:1: warning: a || b && c mixes && and || without brackets; it is read as a || (b && c)\n"},
    {"if (a || (b && c)) x = 1\nif ((a || b) && c) y = 1\n", ""},
    // Inside calls, argument lists and sub-groups, with the line of the statement.
    {"x = 1\nmessage(\"t\", sin(a - b + c), {T} - [1:30] + 2)\n",
     "s.zup:2: warning: a - b + c is read as a - (b + c)" },
    {"x = 1\nmessage(\"t\", sin(a - b + c), {T} - [1:30] + 2)\n",
     "s.zup:2: warning: {T} - 90 + 2 is read as {T} - (90 + 2)"},
    // Text arithmetic.
    {"x = \"abc\" + 1\n",
     "s.zup:1: warning: arithmetic (+) on the text \"abc\": a text counts as the number it begins with (0 when "
     "none); texts are never joined\n"},
    {"x = \"abc\"\nif (x == \"abc\") y = 1\nmessage(\"n\", 1 + 2)\n", ""},
    // Blocks the assembly accepts but nothing claims.
    {"if (a)\n  x = 1\nend\nend\n", "s.zup:4: warning: end closes no block; it does nothing\n"},
    {"if (a)\n  x = 1\nend\nelse y = 2\n",
     "s.zup:4: warning: else belongs to no if block; the statements after it run whatever any condition gave\n"},
    {"if (a)\n  x = 1\nend\nelseif (b) y = 2\n", "s.zup:4: warning: elseif belongs to no if block"},
    {"if (a) x = 1\nelse y = 2\nend\nif (a)\n  x = 1\nelseif (b)\n  y = 2\nelse\n  z = 3\nend\nwhile (a) x = 1\n", ""},
    // Labels.
    {"label top\nx = 1\nlabel TOP\ngoto top\n",
     "s.zup:3: warning: label TOP is defined again (first at line 1); every goto TOP jumps to the first\n"},
    {"label spare\nx = 1\n", "s.zup:1: warning: label spare is never the target of a goto\n"},
    {"label top\nx = x + 1\nif (x < 3) goto TOP\n", ""},
    // Statements that can never run.
    {"x = 1\nstop\nmessage(\"never\")\ny = 2\nlabel back\nz = 3\ngoto back\n",
     "s.zup:3: warning: this statement can never run: it follows stop at line 2 with no label or block boundary in "
     "between\n"},
    {"abort\nx = 1\n", "s.zup:2: warning: this statement can never run: it follows abort at line 1"},
    {"if (a) stop\nx = 1\nwhile (a)\n  if (b) goto out\n  abort\nend\nlabel out\nwhen (x)\n  stop\nend\n"
     "if (a)\n  stop\nelse\n  x = 2\nend\n", ""},
    // Commands that do nothing with these arguments.
    {"ramp({V}, 1, 2)\n", "s.zup:1: warning: ramp takes 4 arguments (variable, end value, duration, interval); "
                          "with 3 arguments it does nothing"},
    {"mramp(v, 1, 2, 1)\n", "s.zup:1: warning: mramp needs a model variable in braces as its first argument"},
    {"ramp({V}, 1, 2, 0)\n", "s.zup:1: warning: ramp with an interval that is not above 0 does nothing"},
    {"action(\"a\", \"b\")\n", "s.zup:1: warning: action takes 1 argument; with 2 arguments it does nothing\n"},
    {"obtain(x)\n", "s.zup:1: warning: obtain takes a variable, a message name and its values; with 1 argument"},
    {"execute(\"a.zup\", 2)\n", "s.zup:1: warning: execute needs a plain name as its second argument"},
    {"mramp({V}, 1, 2, 0.5)\naction(\"a\")\nobtain(x, query, 1)\nexecute(\"a.zup\", tag, \"ABC\")\nsend(msg, 1)\n"
     "get(x)\nkill(1)\nwait(1)\nwait(1, 1)\nmessage(1, 2, 3)\nsync(0)\n", ""},
    // Model variables read before anything waits for the simulator.
    {"x = {LEVEL} + 1\nwait(1)\ny = {TEMP}\n",
     "s.zup:1: warning: {LEVEL} is read before the script waits for the simulator (wait, sync, every or a read of "
     "status); until the simulator is ready it reads 0\n"},
    {"when ({LEVEL} > 1)\n  x = 1\nend\n{VALVE} = 1\nif ({LEVEL} > 2) y = 1\n",
     "s.zup:5: warning: {LEVEL} is read before"},
    {"while (status == 0)\n  wait(1, 1)\nend\nx = {LEVEL}\n", ""},
    {"{VALVE} = 1\nget({M})\nsync(0)\nx = {LEVEL}\nwhen ({LEVEL} > 1)\n  y = {TEMP}\nend\n", ""},
};

// The scripts above leave names unassigned for brevity; the trap checks have their table below.
TEST(Warnings, FindsEachTrapAndLeavesTheCorrectFormAlone) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.source);
    const auto warnings = warningsOf(c.source, Kinds::NoTraps);
    ASSERT_TRUE(warnings.has_value());
    const std::string out = joined(*warnings);
    const std::string expected = c.expected;
    if (expected.empty()) {
      EXPECT_EQ(out, "");
    } else if (expected.back() == '\n') {
      EXPECT_EQ(out, expected);
    } else if (expected.find("is read as") != std::string::npos && expected.find("mixes") == std::string::npos) {
      EXPECT_NE(out.find(expected + kLevels), std::string::npos) << out;
    } else {
      EXPECT_NE(out.find(expected), std::string::npos) << out;
    }
  }
}

TEST(Warnings, SurviveLineContinuationsAndCommentJoins) {
  // The statement's tokens run over three lines; the warning names the line of its first operand.
  const auto warnings = warningsOf("x = 1\ny = a - \\\nb // joined\n+ c\n", Kinds::NoTraps);
  ASSERT_TRUE(warnings.has_value());
  EXPECT_EQ(joined(*warnings), "s.zup:2: warning: a - b + c is read as a - (b + c)" + kLevels);
}

TEST(Warnings, ModelVariableUsesListEveryLineOnceAndSubstitutionsApart) {
  const std::string source = "x = {LEVEL} + {level}\n{VALVE} = {LEVEL}\nforlist ({<l>}, n)\nend\ny = {T<i>}\n";
  std::unique_ptr<ProgramList> program = compileProgram(source, CompileOptions{});
  ASSERT_TRUE(program);
  const ModelVariableUses uses = collectModelVariableUses(*program);
  ASSERT_EQ(uses.checkable.size(), 2u);
  EXPECT_EQ(uses.checkable[0].name, "LEVEL");
  EXPECT_EQ(uses.checkable[0].lines, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(uses.checkable[1].name, "VALVE");
  ASSERT_EQ(uses.substituted.size(), 2u);
  EXPECT_EQ(uses.substituted[0].name, "<l>");
  EXPECT_EQ(uses.substituted[1].lines, (std::vector<int32_t>{5}));
}

const std::string kElseIf =
    ": warning: else if on one line is an else whose whole body is an empty one-line if: the condition decides "
    "nothing and the statements after it run whenever the else branch runs; write elseif\n";
const std::string kHeld = " ends: event blocks are not checked while the sequential part of the script runs or waits\n";
const std::string kBusy =
    " and nothing in it waits: every pass asks the simulator again at once; put a wait in the loop (wait(1) waits "
    "one model second)\n";
const std::string kUnassigned = " is read but never assigned anywhere in the script, so it always reads 0; is the name misspelt?\n";

struct TrapCase {
  std::string source;
  std::string expected;  // every trap warning for s.zup; empty for the near misses
};

// Each trap, and the near misses that look alike and must stay silent.
const TrapCase kTrapCases[] = {
    // else if on one line: the if is the else's one-line body and gets its end at once.
    {"x = 0\nif (x > 10)\n  y = 1\nelse if (x > 5)\n  y = 2\nend\n", "s.zup:4" + kElseIf},
    {"x = 0\nif (x > 10)\n  y = 1\nelse if (x > 5) y = 2\nend\n", "s.zup:4" + kElseIf},
    // After a one-line if body the else is passed over and the if gets the statement after it.
    {"x = 0\nif (x > 10) y = 1\nelse if (x > 5) y = 2\nend\n", ""},
    {"x = 0\nif (x > 10)\n  y = 1\nelse\n  if (x > 5)\n    y = 2\n  end\nend\n", ""},
    {"x = 0\nif (x > 10)\n  y = 1\nelseif (x > 5)\n  y = 2\nelse y = 3\nend\n", ""},
    // Event blocks held back by what the sequential part does after them.
    {"when ({LEVEL} >= 2)\n  {VALVE} = 0\nend\nwait(60)\nmessage(\"done\")\n",
     "s.zup:1: warning: this when block is first checked after the wait at line 4" + kHeld},
    {"at (10)\n  x = 1\nend\nwait(1)\nfor (3)\n  sync(0)\nend\n",
     "s.zup:1: warning: this at block is first checked after the for loop at line 5" + kHeld},
    {"every (1)\n  after (5)\n    message(\"t\")\n  end\nend\n",
     "s.zup:2: warning: this after block is first checked after the every loop at line 1" + kHeld},
    {"when (1)\n  x = 1\nend\nwhile ({LEVEL} < 2)\nend\n",
     "s.zup:1: warning: this when block is first checked after the while loop at line 4" + kHeld +
         "s.zup:4: warning: this while loop reads {LEVEL}" + kBusy},
    {"after (2)\n  x = 1\nend\nwait(0.5)\nsync(0)\nwait(0.6, 1)\n",
     "s.zup:1: warning: this after block is first checked after the wait at line 6" + kHeld},
    {"t = 5\nwhen (1)\n  x = 1\nend\nwait(t)\n", "s.zup:2: warning: this when block is first checked after the wait at line 5" + kHeld},
    // Holds that are over within a second, in all, are what any check waits anyway.
    {"when ({LEVEL} >= 2)\n  {VALVE} = 0\nend\nwait(0)\nsync(0)\nwait(0.5)\n", ""},
    {"wait(60)\nwhen ({LEVEL} >= 2)\n  {VALVE} = 0\nend\nmessage(\"set\")\n", ""},
    {"when ({LEVEL} > 1)\n  wait(5)\n  {VALVE} = 0\nend\nafter (3)\n  wait(1)\nend\n", ""},
    {"when (1)\n  x = 1\nend\nfor (3)\n  message(\"n\")\nend\n", ""},
    // Loops that poll the simulator without waiting.
    {"while ({LEVEL} < 2)\nend\n", "s.zup:1: warning: this while loop reads {LEVEL}" + kBusy},
    {"x = 0\nwhile (x < 100)\n  message(\"t\")\n  x = {LEVEL}\nend\n", "s.zup:2: warning: this while loop reads {LEVEL}" + kBusy},
    {"while ({LEVEL} < 2)\n  after (1)\n    wait(1)\n  end\nend\n",
     "s.zup:1: warning: this while loop reads {LEVEL}" + kBusy +
         "s.zup:2: warning: this after block is first checked after the while loop at line 1" + kHeld},
    {"while (status == 0)\nend\n", "s.zup:1: warning: this while loop reads status" + kBusy},
    {"while ({LEVEL} < 2)\n  wait(1, 1)\nend\nwhile (Status == 0)\n  wait(0.1, 1)\nend\n", ""},
    {"while ({LEVEL} < 2)\n  if ({T} > 1)\n    sync(0)\n  end\nend\n", ""},
    {"while ({LEVEL} < 2)\n  get(answer)\nend\n", ""},
    {"i = 0\nwhile (i < 10)\n  i = i + 1\nend\nfor (5)\n  message({LEVEL})\nend\n", ""},
    // Script variables read and never assigned: once per name, at its first read, in any case.
    {"y = targte + 1\n", "s.zup:1: warning: targte" + kUnassigned},
    {"x = Targte\ny = sin(targte)\ntarget = 1\n", "s.zup:1: warning: Targte" + kUnassigned},
    {"y = x + 1\nx = 2\nCount = 1\nmessage(count)\n", ""},
    {"get(a)\nobtain(b, query)\nforlist ({L}, c)\nend\nforlist ({M})\nend\nmessage(a, b, c, list)\n", ""},
    {"send(msg, 1)\nexecute(\"a.zup\", tag)\nlabel top\nx = time + status\nif (x < 1) goto top\nmessage(\"<name>\")\n", ""},
};

TEST(Warnings, NameEachTrapAtItsLineAndPassTheNearMisses) {
  for (const TrapCase& c : kTrapCases) {
    SCOPED_TRACE(c.source);
    const auto warnings = warningsOf(c.source, Kinds::Traps);
    ASSERT_TRUE(warnings.has_value());
    EXPECT_EQ(joined(*warnings), c.expected);
  }
}

// Scripts that are meant to warn, with what they may say. Every other example and docs script
// must compile without a warning.
struct Expected {
  // A name built by the test and compared exactly, not a path to open: "examples/" with the file
  // name, or the page name with the line of the block's opening fence.
  const char* file;
  // Each entry is the line number, ": warning: " and the full text, without the script name.
  // Entries permit a warning but do not demand it, so one that is no longer reported does no harm.
  // In a docs block the lines count from the block's own first line.
  std::vector<std::string> allowed;
};

// kMeantToWarn is built from this string at start-up, and globals of one source file are
// initialized from top to bottom, so it must stay above that table. It has no final line break
// because it is compared with the text of a Warning, not with printed output.
const std::string kEarly =
    " is read before the script waits for the simulator (wait, sync, every or a read of status); until the "
    "simulator is ready it reads 0";

const std::string kHeldBySync =
    " block is first checked after the sync at line 50 ends: event blocks are not checked while the sequential part "
    "of the script runs or waits";

// plant_control.zup reads the plant before it waits for it; these go once it does. Its event
// blocks wait for its sequence of ramp, waits and sync, as the demo shows.
const Expected kMeantToWarn[] = {
    {"examples/plant_control.zup",
     {"6: warning: {SETPOINT}" + kEarly, "9: warning: {LEVEL}" + kEarly, "9: warning: {TEMP}" + kEarly,
      "34: warning: {VALVE}" + kEarly, "22: warning: this when" + kHeldBySync, "30: warning: this when" + kHeldBySync,
      "36: warning: this after" + kHeldBySync}},
    // The newcomer's page shows each trap with what -warn says.
    {"start.md block at line 74", {"2: warning: {SETPOINT}" + kEarly}},
    {"start.md block at line 132",
     {"5: warning: else if on one line is an else whose whole body is an empty one-line if: the condition decides "
      "nothing and the statements after it run whenever the else branch runs; write elseif",
      "8: warning: this when block is first checked after the while loop at line 13 ends: event blocks are not "
      "checked while the sequential part of the script runs or waits",
      "13: warning: this while loop reads {LEVEL} and nothing in it waits: every pass asks the simulator again at "
      "once; put a wait in the loop (wait(1) waits one model second)",
      "15: warning: targte is read but never assigned anywhere in the script, so it always reads 0; is the name "
      "misspelt?",
      "16: warning: 8 - 2 + 1 is read as 8 - (2 + 1) (each operator has a level of its own); write the brackets you "
      "mean"}},
    // The precedence table's worked results are the very groupings -warn points at.
    {"language.md block at line 341",
     {"1: warning: 1 - 2 + 3 is read as 1 - (2 + 3) (each operator has a level of its own); write the brackets you mean",
      "1: warning: 10 / 2 * 5 is read as 10 / (2 * 5) (each operator has a level of its own); write the brackets you mean",
      "1: warning: 2 ^ 3 ^ 2 is read as (2 ^ 3) ^ 2 (each operator has a level of its own); write the brackets you mean",
      "1: warning: -2 ^ 2 is read as (-2) ^ 2 (each operator has a level of its own); write the brackets you mean"}},
};

std::string readFile(const std::filesystem::path& path) {
  // Binary mode keeps the bytes as they are, line endings included. A file that cannot be opened
  // gives an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The fenced blocks of a markdown page that compile as scripts (commands and outputs do not).
std::vector<std::pair<std::string, std::string>> docScripts(const std::filesystem::path& page) {
  // Holds every closed block of the page, whatever its content; the ones that are not scripts drop
  // out in the test, when warningsOf gives nothing for them.
  std::vector<std::pair<std::string, std::string>> scripts;
  std::istringstream lines(readFile(page));
  std::string line;
  std::string block;
  bool inside = false;
  int number = 0;
  int start = 0;
  while (std::getline(lines, line)) {
    ++number;
    // rfind with position 0 tests whether the line starts with the fence. A language name after it
    // does not matter, while an indented fence counts as ordinary text.
    if (line.rfind("```", 0) == 0) {
      // The block is stored at its closing fence, before the flag flips and the text is cleared,
      // so one that is never closed is left out.
      if (inside) scripts.emplace_back(page.filename().string() + " block at line " + std::to_string(start), block);
      inside = !inside;
      block.clear();
      // The line of the opening fence becomes part of the block's name. When text is added or
      // removed above a block listed in kMeantToWarn, the number in its entry has to follow.
      start = number;
    } else if (inside) {
      // getline strips the line break. It is put back because statements end at it and warnings
      // count lines by it.
      block += line + "\n";
    }
  }
  return scripts;
}

TEST(Warnings, ExamplesAndDocsScriptsWarnOnlyWhereTheyMeanTo) {
  const char* root = std::getenv("ZUP_SOURCE_DIR");
  // Stops the test here, since a path must not be built from a null pointer. The variable has to
  // name the directory that holds examples and docs.
  ASSERT_NE(root, nullptr);
  const std::filesystem::path dir(root);
  std::vector<std::pair<std::string, std::string>> scripts;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "examples")) {
    if (entry.path().extension() == ".zup") {
      scripts.emplace_back("examples/" + entry.path().filename().string(), readFile(entry.path()));
    }
  }
  size_t compiled = 0;
  for (const auto& page : std::filesystem::directory_iterator(dir / "docs")) {
    if (page.path().extension() == ".md") {
      for (auto& script : docScripts(page.path())) scripts.push_back(std::move(script));
    }
  }
  for (const auto& [name, text] : scripts) {
    SCOPED_TRACE(name);
    const auto warnings = warningsOf(text);
    // Passes over blocks that are not scripts; the number of the others is checked after the loop.
    if (!warnings) continue;
    ++compiled;
    std::vector<std::string> allowed;
    for (const Expected& e : kMeantToWarn) {
      // A script without an entry keeps the empty list, so one warning is enough to fail it.
      if (name == e.file) allowed = e.allowed;
    }
    for (const Warning& w : *warnings) {
      // Put together in the form of the allowed entries, for example "6: warning: {SETPOINT}"
      // followed by kEarly.
      const std::string said = std::to_string(w.line) + ": warning: " + w.text;
      EXPECT_NE(std::find(allowed.begin(), allowed.end(), said), allowed.end()) << said;
    }
  }
  EXPECT_GE(compiled, 6u);  // the examples and the docs' scripts were read at all
}

}  // namespace
}  // namespace zup
