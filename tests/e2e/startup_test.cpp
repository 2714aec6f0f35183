// tests/e2e/startup_test.cpp: the built zup on fixture files: verdicts, compile errors, usage, conversion, run mode.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"
#include "zup_process.h"

namespace zup::e2e {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// Expected whole on standard output, with nothing on standard error and exit code 1, both for an
// empty argument list and for a last option that lacks its value.
const std::string kUsage = "zup -instance vornex:NN -host host -mid XXX -parse -persist n source_name\n";
// The verdict goes to standard output and stays the same when -warn adds lines to standard error,
// so the cases with warnings still expect exactly this text and exit code 0.
const std::string kSuccess = "Compilation phase successful.\n";
// The closing line of what compileError builds; start-up failures such as a script that cannot be
// opened do not print it.
const std::string kFailed = "Compilation phase failed.\n";

std::string compileError(const std::string& message, int line) {
  return "Error: " + message + "\nAt line: " + std::to_string(line) + "\n" + kFailed;
}

// The compile error as standard error repeats it, for a script named x.zup.
std::string errorAt(const std::string& message, int line) {
  // The name is fixed and has no directory part, so a case using this must write its script as
  // x.zup and pass it by that relative name.
  return "x.zup:" + std::to_string(line) + ": error: " + message + "\n";
}

// The line number 1 is part of the text, so this fits only scripts whose slip is on their first
// line. It follows errorAt's line on standard error and is the same for // and ! comments.
const std::string kCommentHint =
    "x.zup:1: hint: a comment after an assignment, goto or label joins the next line to it (a line that ends in a comment has no "
    "line end of its own); put the comment on a line of its own\n";

// The operand is the script's own text after the !, braces included: "done" ends the hint with
// (done == 0), and "{READY}" ends it with ({READY} == 0). As with the other hints, a case appends
// it to errorAt for the same line.
std::string bangHint(int line, const std::string& operand) {
  return "x.zup:" + std::to_string(line) +
         ": hint: ! starts a comment unless it is part of !=, so the rest of the line was left out; there is no not "
         "operator: compare with 0, as in (" + operand + " == 0)\n";
}

// One line for each command form the conversion case covers. In the expected plant.zup, the ditto
// line joins the at block of the line before it, now becomes a bare assignment without a block,
// and when gets a block of its own; set turns into = and ramp into a call.
const std::string kCommandFile =
    "at 10:00:00 {PT101} set 5\n"
    "ditto x {FV12} ramp 100 1:00 0:10\n"
    "now x {PT102} set 1\n"
    "when {LT3}>5 {FV12} set 0\n";

// One run of the program and everything it must leave behind. The table fills the fields by
// position, so their order is part of every entry; a new field belongs at the end with a default,
// as after has, to keep the existing entries valid.
struct Case {
  const char* name;
  Files files;  // written into a fresh directory, which is also the working directory
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int exitCode;
  Files after = {};  // files expected afterwards, with their exact text
};

// The entries copy the strings above and call compileError while the program's globals are being
// initialised. That works because globals in one source file are initialised in order of
// definition, so the table must stay below every string it uses.
const Case kCases[] = {
    {"parse succeeds", {{"x.zup", "x = 1\n"}}, {"-parse", "x.zup"}, kSuccess, "", 0},
    {"empty script", {{"x.zup", ""}}, {"-parse", "x.zup"}, kSuccess, "", 0},
    {"options in any case, with values", {{"x.zup", "x = 1\n"}},
     {"-Mid", "AB", "-persist", "3", "-NPSTATUS", "-nomm", "-instance", "kovo:1", "-PARSE", "x.zup"}, kSuccess, "", 0},
    {"CR LF line ends", {{"x.zup", "if (a)\r\n  x = 1\r\nend\r\n"}}, {"-parse", "x.zup"}, kSuccess, "", 0},
    {"lexical error", {{"x.zup", "x = 1\ny = \"abc\n"}}, {"-parse", "x.zup"},
     compileError("Unterminated variable name or text constant.", 2), errorAt("Unterminated variable name or text constant.", 2), 1},
    {"statement error", {{"x.zup", "x = 1\n\nmessage x\n"}}, {"-parse", "x.zup"},
     compileError("Open bracket expected.", 3), errorAt("Open bracket expected.", 3), 1},
    {"two statements on one line", {{"x.zup", "message(\"a\") message(\"b\")\n"}}, {"-parse", "x.zup"},
     compileError("Parse error in line ...", 1), errorAt("Parse error in line ...", 1), 1},
    {"unmatched goto", {{"x.zup", "label here\ngoto there\n"}}, {"-parse", "x.zup"},
     compileError("Unmatched GOTO.", 2), errorAt("Unmatched GOTO.", 2), 1},
    {"else out of context", {{"x.zup", "while (a)\nelse\nend\n"}}, {"-parse", "x.zup"},
     compileError("ELSE statement out of context.", 2), errorAt("ELSE statement out of context.", 2), 1},
    {"unterminated block", {{"x.zup", "if (a)\n  x = 1\n"}}, {"-parse", "x.zup"},
     compileError("Unterminated block.", 1), errorAt("Unterminated block.", 1), 1},
    {"break outside a loop", {{"x.zup", "x = 1\nbreak\n"}}, {"-parse", "x.zup"},
     compileError("BREAK used outside FOR/WHILE loop.", 2), errorAt("BREAK used outside FOR/WHILE loop.", 2), 1},
    // -warn adds warnings on standard error after a successful compilation; the verdict stays.
    {"-warn lists warnings", {{"x.zup", "a = 1\nb = 2\ny = a - b + c\nlabel spare\n"}}, {"-Warn", "-parse", "x.zup"},
     kSuccess,
     "x.zup:3: warning: a - b + c is read as a - (b + c) (each operator has a level of its own); write the brackets "
     "you mean\nx.zup:3: warning: c is read but never assigned anywhere in the script, so it always reads 0; is the "
     "name misspelt?\nx.zup:4: warning: label spare is never the target of a goto\n", 0},
    {"-warn on a clean script", {{"x.zup", "a = 1\nx = a - (a + 1)\n"}}, {"-parse", "-warn", "x.zup"}, kSuccess, "", 0},
    {"-warn after a failed compilation", {{"x.zup", "x = a - b + c\ninteger x\n"}}, {"-warn", "-parse", "x.zup"},
     compileError("Parse error in line ...", 2), errorAt("Parse error in line ...", 2), 1},
    // The common slips get a hint, but only where undoing the slip gets the compilation past the line.
    {"comment after an assignment", {{"x.zup", "x = 1 // one\ny = 2\n"}}, {"-parse", "x.zup"},
     compileError("Parse error in line ...", 1), errorAt("Parse error in line ...", 1) + kCommentHint, 1},
    {"! comment after an assignment", {{"x.zup", "x = 1 ! one\ny = 2\n"}}, {"-parse", "x.zup"},
     compileError("Parse error in line ...", 1), errorAt("Parse error in line ...", 1) + kCommentHint, 1},
    {"comment after a goto", {{"x.zup", "goto done // skip\nlabel done\n"}}, {"-parse", "x.zup"},
     compileError("Parse error in line ...", 1), errorAt("Parse error in line ...", 1) + kCommentHint, 1},
    {"! as not in a condition", {{"x.zup", "done = 0\nif (!done)\n  x = 1\nend\n"}}, {"-parse", "x.zup"},
     compileError("Parse error in line ...", 2), errorAt("Parse error in line ...", 2) + bangHint(2, "done"), 1},
    {"! as not in a value", {{"x.zup", "x = !{READY}\n"}}, {"-parse", "x.zup"},
     compileError("Empty expression.", 1), errorAt("Empty expression.", 1) + bangHint(1, "{READY}"), 1},
    {"= in a condition", {{"x.zup", "x = 0\nif (x = 1)\n  y = 1\nend\n"}}, {"-parse", "x.zup"},
     compileError("Parse error in line ...", 2),
     errorAt("Parse error in line ...", 2) + "x.zup:2: hint: = assigns and cannot stand in a condition; compare with ==\n", 1},
    {"comment beside an error it did not cause", {{"x.zup", "x = (1 // one\n"}}, {"-parse", "x.zup"},
     compileError("Unmatched brackets in statement.", 1), errorAt("Unmatched brackets in statement.", 1), 1},
    {"= outside brackets", {{"x.zup", "if (a <= 1) x = = 2\n"}}, {"-parse", "x.zup"},
     compileError("Parse error in line ...", 1), errorAt("Parse error in line ...", 1), 1},
    {"no arguments", {}, {}, kUsage, "", 1},
    {"option value missing", {{"x.zup", "x = 1\n"}}, {"x.zup", "-log"}, kUsage, "", 1},
    {"missing script", {}, {"-parse", "missing.zup"}, "", "Cannot open missing.zup\n", 1},
    // --help and --version are information requests only as the one argument, spelt exactly so.
    {"--help before a script is passed over", {{"x.zup", "x = 1\n"}}, {"--help", "-parse", "x.zup"}, kSuccess, "", 0},
    {"--version as the script", {}, {"-parse", "--version"}, "", "Cannot open --version\n", 1},
    {"--HELP in capitals is a script name", {}, {"--HELP"}, "", "Cannot open --HELP\n", 1},
    {"directory as script", {{"d.zup/f", ""}}, {"-parse", "d.zup"}, "", "Cannot open d.zup\n", 1},
    {"log value taken for -parse too", {{"x.zup", "x = 1\n"}}, {"-log", "-parse", "x.zup"}, kSuccess, "", 0},
    {"name with a blank is one argument", {{"my script.zup", "x = 1\n"}}, {"-log", "run.log", "-nomm", "-parse", "my script.zup"},
     kSuccess, "", 0},
    {"command file converted and compiled", {{"plant.zuf", kCommandFile}}, {"-parse", "plant.zuf"}, kSuccess, "", 0,
     {{"plant.zup",
       "at ([10:00:00])\n\t{PT101} = 5\n\tramp({FV12}, 100, [1:00], [0:10])\nend\n"
       "{PT102} = 1\nwhen ({LT3}>5)\n\t{FV12} = 0\nend\n"}}},
    {"empty command file", {{"e.zuf", ""}}, {"-parse", "e.zuf"}, kSuccess, "", 0, {{"e.zup", ""}}},
    {"capital .ZUF compiled as a script", {{"a.ZUF", "x = 1\n"}}, {"-parse", "a.ZUF"}, kSuccess, "", 0},
    {"command file read error", {{"bad.zuf", "At 1 v set 1\n"}}, {"-parse", "bad.zuf"}, "", "Error reading bad.zuf\n", 1},
    {"missing command file", {}, {"-parse", "none.zuf"}, "", "Cannot open none.zuf\n", 1},
    {"broker address it cannot use", {{"x.zup", "x = 1\n"}}, {"-host", "h:99999", "-parse", "x.zup"}, "",
     "zup: option -host needs HOST or HOST:PORT with a port from 1 to 65535, not 'h:99999'\n", 1},
    // Run mode without a broker or a simulator: tests/e2e/missing_peer_test.cpp.
    {"-check needs a simulator", {{"x.zup", "x = {A}\n"}}, {"-check", "x.zup"}, "", "zup: no simulator on the bus\n", 1},
    {"run mode stops on a compile error", {{"x.zup", "integer x\n"}}, {"x.zup"},
     compileError("Parse error in line ...", 1), errorAt("Parse error in line ...", 1), 1},
};

TEST(Zup, StartUpAndCompile) {
  for (const Case& c : kCases) {
    // All cases fail at the same source lines, so the name is what tells which entry a failure
    // belongs to.
    SCOPED_TRACE(c.name);
    // A new directory for each case keeps them independent: many reuse the name x.zup, and the
    // missing-file cases rely on nothing being left from an earlier entry.
    TempDir dir;
    for (const auto& [name, text] : c.files) {
      // Needed for names with a directory part: "d.zup/f" creates d.zup as a directory, which the
      // case then passes as its script. For a plain name the parent already exists and the call
      // changes nothing.
      std::filesystem::create_directories((dir.path() / name).parent_path());
      dir.write(name, text);
    }
    // Running inside the directory lets the arguments be bare names, which the expected messages
    // repeat as given.
    const ProcessResult result = runProcess(zupPath(), c.args, dir.path());
    // The checks do not end the loop, so one run reports the mismatches of all cases. Both streams
    // are compared whole, so an extra warning or hint fails a case too.
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exitCode, c.exitCode);
    // Runs no check for entries without after. Files the program creates beyond those listed are
    // not noticed.
    for (const auto& [name, text] : c.after) EXPECT_EQ(dir.read(name), text) << name;
  }
}

// The pause after a compilation is ZUP_EXIT_PAUSE seconds; start-up failures before it do not pause.
TEST(Zup, PausesOnlyAfterACompilation) {
  TempDir dir;
  dir.write("x.zup", "x = 1\n");
  // With the pause set to one second, the elapsed time shows whether it took place: this run must
  // last at least that long, and the run below must end sooner.
  const ProcessResult compiled = runProcess(zupPath(), {"-parse", "x.zup"}, dir.path(), {"ZUP_EXIT_PAUSE=1"});
  EXPECT_EQ(compiled.exitCode, 0);
  EXPECT_GE(compiled.seconds, 1.0);
  // No none.zup was written, so this run ends when the script cannot be opened, before any
  // compilation.
  const ProcessResult missing = runProcess(zupPath(), {"-parse", "none.zup"}, dir.path(), {"ZUP_EXIT_PAUSE=1"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_LT(missing.seconds, 1.0);
}

// Without ZUP_EXIT_PAUSE the pause is for a terminal: with standard input closed (zup reopens it
// on /dev/null) and standard output in a file, the verdict ends zup at once.
TEST(Zup, NoPauseWithoutATerminal) {
  TempDir dir;
  dir.write("x.zup", "x = 1\n");
  testing::ChildOptions options;
  // The options set no working directory here, so the script is given by its full path.
  options.argv = {zupPath().string(), "-parse", (dir.path() / "x.zup").string()};
  // A value inherited from the environment of the test run would otherwise decide the pause
  // instead of the terminal check.
  options.unsetEnv = {"ZUP_EXIT_PAUSE"};
  options.stdoutPath = (dir.path() / "zup.out").string();
  options.closedFds = {0};
  std::optional<testing::ChildProcess> child = testing::ChildProcess::start(options);
  // Stops the test if the child did not start, since the next line dereferences the optional.
  ASSERT_TRUE(child);
  // The limit has to stay below the length of the pause, or a run that did pause could also end in
  // time and pass.
  EXPECT_EQ(child->waitFor(std::chrono::seconds(4)), std::optional<int>(0));  // the pause would be 5 s
  // Read only after the child has ended, when its output file is complete.
  EXPECT_EQ(dir.read("zup.out"), kSuccess);
}

}  // namespace
}  // namespace zup::e2e
