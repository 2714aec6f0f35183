// tests/exec/commands_test.cpp: command dispatch and the text and program commands, on compiled scripts with fake links and files.
#include "exec/commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "eval/eval_state.h"
#include "eval/model_link.h"
#include "eval/model_name.h"
#include "eval/variable_access.h"
#include "eval/variable_table.h"
#include "exec/command_handlers.h"
#include "exec/interpreter.h"
#include "exec/ramp.h"
#include "exec/run_state.h"
#include "lang/compiler.h"
#include "platform/console.h"
#include "platform/event_loop.h"
#include "platform/msg_port.h"
#include "platform/settings.h"
#include "sim/link_state.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_links.h"
#include "tests/support/private_broker.h"  // TempDir
#include "tests/support/run_reset.h"
#include "tests/support/scoped_env.h"

namespace zup::testing {
namespace {

using namespace std::chrono_literals;

using FakeLink = FakeModelLink;

void resetAll() {
  resetRunState();
}

// Compiles `source` and runs it from its first statement.
std::unique_ptr<ProgramList> runScript(const std::string& source) {
  std::unique_ptr<ProgramList> program = compileProgram(source, CompileOptions{registerModelVariable});
  EXPECT_TRUE(program) << source;
  if (!program) return program;
  program->first();
  runSequence(*program);
  return program;
}

// What `source` writes on standard output.
std::string outputOf(const std::string& source) {
  ::testing::internal::CaptureStdout();
  runScript(source);
  return ::testing::internal::GetCapturedStdout();
}

const Value* variable(const std::string& name) {
  VariableRecord* record = findVariable(name);
  return record ? &record->value : nullptr;
}

class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    resetAll();
    setModelLink(&link_);
  }
  void TearDown() override { resetAll(); }

  FakeLink link_;
  TempDir dir_;
};

// Message formatting -------------------------------------------------------------------------

struct MessageCase {
  const char* source;
  std::optional<std::string> precision;  // VORNEX_PREC, or not set
  const char* expected;
};

const MessageCase kMessageCases[] = {
    {"message(\"a\", 1, 2.5)\n", std::nullopt, "a 1 2.5\n"},
    {"message(1 + 2)\n", std::nullopt, "3\n"},  // a real, printed without a point
    {"message(3.14159265358979)\n", std::nullopt, "3.1415927\n"},
    {"message(1e20, 0.00001, -7)\n", std::nullopt, "1e+20 1e-05 -7\n"},
    {"message(\"x<i>\", 2)\n", std::nullopt, "x<i> 2\n"},  // message texts are not substituted
    {"message(3.14159)\n", "3", "3.14\n"},
    {"message(3.14159265358979)\n", "12 digits", "3.14159265359\n"},
    {"message(3.14159265358979)\n", "none", "3.1415927\n"},  // no leading number: the default
    {"message(3.14159265358979)\n", "-2", "3.1415927\n"},
    {"message(2.5)\n", "99999999999", "2.5\n"},  // beyond any buffer: harmless
};

TEST_F(Commands, MessageFormatsItsValues) {
  for (const MessageCase& c : kMessageCases) {
    SCOPED_TRACE(c.source + (" VORNEX_PREC=" + c.precision.value_or("(unset)")));
    ScopedEnv precision("VORNEX_PREC", c.precision);
    EXPECT_EQ(outputOf(c.source), c.expected);
  }
}

// A text that does not fit into 511 characters is cut there, line end and all; the log file gets
// the same text.
TEST_F(Commands, MessageIsCutToItsBuffer) {
  const std::string logPath = dir_.path() + "/run.log";
  ScopedEnv replacing(kLogAppendVariable, std::nullopt);  // opening the log sets it for the runs started later
  ASSERT_TRUE(openLogStream(logPath));
  const std::string fits(510, 'f');
  const std::string tooLong(600, 'x');
  ScopedEnv fitting("FITS", fits);
  ScopedEnv longText("LONG", tooLong);
  const std::string out = outputOf("message(getenv(\"FITS\"))\nmessage(getenv(\"LONG\"))\nmessage(1, getenv(\"LONG\"))\n");
  const std::string expected = fits + "\n" + tooLong.substr(0, 511) + "1 " + tooLong.substr(0, 509);
  EXPECT_EQ(out, expected);
  closeLogStream();
  EXPECT_EQ(readTextFile(logPath), expected);
}

// Standard output until the console opens, then the console; the log file throughout. A second
// console command changes nothing.
TEST_F(Commands, MessageMovesToTheConsole) {
  const std::string consolePath = dir_.path() + "/console.txt";
  ScopedEnv console("ZUP_CONSOLE", consolePath);
  execState().args = {"zup", "-log", "run.log", "my script.zup"};
  const std::string logPath = dir_.path() + "/run.log";
  ScopedEnv replacing(kLogAppendVariable, std::nullopt);  // opening the log sets it for the runs started later
  ASSERT_TRUE(openLogStream(logPath));

  EXPECT_EQ(outputOf("message(1)\nconsole(0)\nmessage(2)\nconsole(1)\nmessage(3)\n"), "1\n");
  EXPECT_EQ(readTextFile(consolePath), "ZUP command interpreter Version 2: my script.zup\n2\n3\n");
  closeLogStream();
  EXPECT_EQ(readTextFile(logPath), "1\n2\n3\n");
}

TEST_F(Commands, ConsoleTitleIsCut) {
  const std::string consolePath = dir_.path() + "/console.txt";
  ScopedEnv console("ZUP_CONSOLE", consolePath);
  execState().args = {"zup", std::string(300, 's')};
  runScript("console(0)\n");
  const std::string text = readTextFile(consolePath);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.size(), 256u);  // 255 characters and the line end
  EXPECT_EQ(text.rfind("ZUP command interpreter Version 2: sss", 0), 0u);
}

TEST_F(Commands, KillOnlyAnswersOneInteger) {
  const std::pair<const char*, const char*> cases[] = {
      {"kill(1)\n", "Option not implemented on NT yet\n"},
      {"kill(\"1\")\n", ""},
      {"kill(1.0)\n", ""},
      {"kill(1, 2)\n", ""},
  };
  for (const auto& [source, expected] : cases) {
    SCOPED_TRACE(source);
    EXPECT_EQ(outputOf(source), expected);
  }
}

// Dispatch -----------------------------------------------------------------------------------

// Every argument is evaluated, in order, also those the command ignores; the head becomes the
// current command.
TEST_F(Commands, DispatchEvaluatesEveryArgumentInOrder) {
  link_.values = {{"B", newInteger(1)}, {"C", newInteger(2)}};
  const std::unique_ptr<ProgramList> program = runScript("x = 1\nkill(\"x\", {B}, {C})\n");
  EXPECT_EQ(link_.journal, (std::vector<std::string>{"read B", "read C"}));
  ASSERT_NE(currentCommand(), nullptr);
  EXPECT_EQ(currentCommand()->line, 2);
}

// mramp starts from the value last stored in its variable's record, without a request; with
// anything but a model variable first it does nothing at all.
TEST_F(Commands, MrampTakesTheStoredValue) {
  link_.values = {{"M", newReal(50.0)}, {"E", newReal(10.0)}};
  std::unique_ptr<ProgramList> program = compileProgram("mramp({M}, {E}, 5, 1)\n", CompileOptions{registerModelVariable});
  ASSERT_TRUE(program);
  storeValue(*findVariable("M"), newReal(4.0));
  program->first();
  runSequence(*program);
  // The evaluation of later elements still fetches {M} (every evaluation prefetches from the
  // first element), but the ramp starts from the value stored before.
  EXPECT_NE(std::find(link_.journal.begin(), link_.journal.end(), "read E"), link_.journal.end());
  ASSERT_EQ(rampState().ramps.size(), 1u);
  EXPECT_EQ(rampState().ramps.front().startValue, 4.0);
  EXPECT_EQ(rampState().ramps.front().endValue, 10.0);

  resetRampState();
  resetSimLink();
  link_.journal.clear();
  runScript("x = 4\nmramp(x, {E}, 5, 1)\n");
  EXPECT_TRUE(link_.journal.empty());
  EXPECT_TRUE(rampState().ramps.empty());
}

// get ----------------------------------------------------------------------------------------

// Standard input replaced by a file for the length of a scope.
class StdinFrom {
 public:
  explicit StdinFrom(const std::string& path) { ok_ = std::freopen(path.c_str(), "r", stdin) != nullptr; }
  ~StdinFrom() { (void)std::freopen("/dev/null", "r", stdin); }
  StdinFrom(const StdinFrom&) = delete;
  StdinFrom& operator=(const StdinFrom&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

TEST_F(Commands, GetReadsOneLineAtATime) {
  const std::string longLine(300, 'y');
  StdinFrom input(dir_.write("input.txt", "42\n" + longLine + "\nmodel text\n"));
  ASSERT_TRUE(input.ok());
  runScript("get(a)\nget(b)\nget(c)\nget({M})\nget(d)\n");

  ASSERT_NE(variable("a"), nullptr);
  EXPECT_EQ(variable("a")->type, ValueType::TypeString);
  EXPECT_EQ(variable("a")->text, "42");
  EXPECT_EQ(variable("a")->intValue, 42);
  // A line longer than 255 characters comes in two reads; nothing of it is lost.
  EXPECT_EQ(variable("b")->text, longLine.substr(0, 255));
  EXPECT_EQ(variable("c")->text, longLine.substr(255));
  ASSERT_FALSE(link_.journal.empty());  // the argument is read first, like every argument
  EXPECT_EQ(link_.journal.back(), "write M model text");
  // At the end of the input the text is empty.
  ASSERT_NE(variable("d"), nullptr);
  EXPECT_EQ(variable("d")->type, ValueType::TypeString);
  EXPECT_EQ(variable("d")->text, "");
}

TEST_F(Commands, GetWithUnsuitableArgumentsReadsNothing) {
  StdinFrom input(dir_.write("input.txt", "first\n"));
  ASSERT_TRUE(input.ok());
  runScript("get(1)\nget(x, y)\nget(\"s\")\nget(z)\n");
  EXPECT_EQ(variable("x"), nullptr);
  ASSERT_NE(variable("z"), nullptr);
  EXPECT_EQ(variable("z")->text, "first");
}

// execute ------------------------------------------------------------------------------------

// A stand-in for zup in a directory of its own: each start appends its path and its arguments,
// one a line, and a line "--" to ZUP_FAKE_OUT.
std::string writeFakeZup(const std::string& directory) {
  const std::string path = directory + "/zup";
  std::ofstream(path) << "#!/bin/sh\n{ printf '%s\\n' \"$0\" \"$@\"; echo --; } >> \"$ZUP_FAKE_OUT\"\n";
  chmod(path.c_str(), 0755);
  return path;
}

struct ExecuteCase {
  std::vector<std::string> args;  // this run's kept arguments
  const char* source;
  std::vector<std::string> started;  // the new run's arguments after its program
};

const ExecuteCase kExecuteCases[] = {
    {{"zup", "-mid", "ABC", "-log", "run.log", "first.zup"}, "execute(\"next.zup\")\n",
     {"-mid", "ABC", "-log", "run.log", "next.zup"}},
    {{"zup", "-nomm", "first.zup"}, "execute(\"my next.zup\")\n", {"-nomm", "my next.zup"}},
    // blanks and an empty argument of this run survive too
    {{"zup", "-log", "", "-log", "a b.log", "first.zup"}, "execute(\"n.zup\")\n", {"-log", "", "-log", "a b.log", "n.zup"}},
    // with a name second; with a text third, that is the new run's -mid
    {{"zup", "-mid", "ABC", "first.zup"}, "execute(\"n.zup\", x)\n", {"-mid", "ABC", "n.zup"}},
    {{"zup", "-MID", "ABC", "first.zup"}, "execute(\"n.zup\", x, \"XYZ\")\n", {"-MID", "XYZ", "n.zup"}},
    {{"zup", "-nomm", "first.zup"}, "execute(\"n.zup\", x, \"XYZ\")\n", {"-nomm", "-mid", "XYZ", "n.zup"}},
};

class Execute : public Commands {
 protected:
  void SetUp() override {
    Commands::SetUp();
    outPath_ = dir_.path() + "/started.txt";
    fake_ = writeFakeZup(dir_.path());
  }

  // The starts recorded so far: each the program's path and its arguments.
  std::vector<std::vector<std::string>> starts() const {
    std::vector<std::vector<std::string>> result(1);
    std::istringstream lines(readTextFile(outPath_));
    for (std::string line; std::getline(lines, line);) {
      if (line == "--") {
        result.emplace_back();
      } else {
        result.back().push_back(line);
      }
    }
    result.pop_back();
    return result;
  }

  std::string outPath_;
  std::string fake_;
};

TEST_F(Execute, StartsZupWithThisRunsOptions) {
  ScopedEnv out("ZUP_FAKE_OUT", outPath_);
  ScopedEnv bin("VORNEX_BIN", dir_.path());
  for (const ExecuteCase& c : kExecuteCases) {
    SCOPED_TRACE(c.source);
    std::remove(outPath_.c_str());
    execState().args = c.args;
    runScript(c.source);
    ASSERT_TRUE(waitForText(outPath_, "--", 5s));
    std::vector<std::string> expected = c.started;
    expected.insert(expected.begin(), fake_);
    EXPECT_EQ(starts(), std::vector<std::vector<std::string>>{expected});
  }
}

// Without VORNEX_BIN the program is argument 0, "zup", found on the PATH.
TEST_F(Execute, FindsZupOnThePathWithoutVornexBin) {
  ScopedEnv out("ZUP_FAKE_OUT", outPath_);
  ScopedEnv bin("VORNEX_BIN", std::nullopt);
  const char* oldPath = std::getenv("PATH");
  ScopedEnv path("PATH", dir_.path() + ":" + (oldPath ? oldPath : "/usr/bin:/bin"));
  execState().args = {"zup", "first.zup"};
  runScript("execute(\"next.zup\")\n");
  ASSERT_TRUE(waitForText(outPath_, "--", 5s));
  EXPECT_EQ(starts(), (std::vector<std::vector<std::string>>{{fake_, "next.zup"}}));
}

// A run that cannot be started is reported on standard error with the program, where it was
// looked for and the reason; the script goes on, and the run is marked as failed.
TEST_F(Execute, SaysWhichProgramCouldNotStartAndWhy) {
  const std::string emptyDir = dir_.path() + "/empty";
  std::filesystem::create_directory(emptyDir);
  const std::string notExecutable = dir_.path() + "/plain";
  std::filesystem::create_directory(notExecutable);
  std::ofstream(notExecutable + "/zup") << "not a program\n";
  struct Case {
    std::optional<std::string> bin;
    std::string path;
    std::string err;
  };
  const Case cases[] = {
      {std::nullopt, emptyDir,
       "zup: execute: cannot start zup (looked up on the PATH; VORNEX_BIN is not set) for n.zup: No such file or directory\n"},
      {emptyDir, "/usr/bin:/bin", "zup: execute: cannot start " + emptyDir + "/zup for n.zup: No such file or directory\n"},
      {notExecutable, "/usr/bin:/bin", "zup: execute: cannot start " + notExecutable + "/zup for n.zup: Permission denied\n"},
  };
  execState().args = {"zup", "first.zup"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    ScopedEnv bin("VORNEX_BIN", c.bin);
    ScopedEnv path("PATH", c.path);
    execState().startFailed = false;
    ::testing::internal::CaptureStderr();
    runScript("execute(\"n.zup\")\nmessage(\"after\")\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
    EXPECT_TRUE(execState().startFailed);
  }
}

// Unsuitable values start nothing; a double quote, which the command line cannot carry, is
// refused with a message. The last start shows that the earlier ones came to nothing.
TEST_F(Execute, StartsNothingForUnsuitableArguments) {
  ScopedEnv out("ZUP_FAKE_OUT", outPath_);
  ScopedEnv bin("VORNEX_BIN", dir_.path());
  ScopedEnv quote("QUOTED", "a\"b.zup");
  execState().args = {"zup", "first.zup"};
  ::testing::internal::CaptureStderr();
  runScript(
      "execute(5)\n"
      "execute(\"n.zup\", 5)\n"
      "execute(\"n.zup\", x, 3)\n"
      "execute(\"n.zup\", x, \"XYZ\", 4)\n"
      "execute(getenv(\"QUOTED\"))\n"
      "execute(\"last.zup\")\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "zup: execute: an argument holds a double quote, nothing started: a\"b.zup\n");
  ASSERT_TRUE(waitForText(outPath_, "--", 5s));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(starts(), (std::vector<std::vector<std::string>>{{fake_, "last.zup"}}));
}

// send and obtain ------------------------------------------------------------------------------

constexpr char kSettings[] = "[messages]\nsetpoint = 80\nquery = 81\ncount = 82\ncaption = 83\nempty = 84\n";

class NamedMessages : public Commands {
 protected:
  void SetUp() override {
    Commands::SetUp();
    settings_.emplace("ZUP_SETTINGS", dir_.write("settings", kSettings));
    reloadSettings();
  }
  void TearDown() override {
    settings_.reset();
    reloadSettings();
    Commands::TearDown();
  }
  std::optional<ScopedEnv> settings_;
};

// The names resolve through the settings store; the values from the second (send) or third
// (obtain) on go with the default model id, strings after their substitutions; an obtain's answer
// goes into the script variable named first. Unknown names, and an obtain into anything but a
// script variable, send nothing.
TEST_F(NamedMessages, SendAndObtainByName) {
  link_.replies = {{81, newReal(2.5)}, {82, newInteger(7)}, {83, newString("two words")}};
  setDefaultModelId("XYZ");
  runScript(
      "i = 3\n"
      "send(setpoint, 1, 2.5, \"a<i>\")\n"
      "send(unknown, 1)\n"
      "send(\"setpoint\", 1)\n"
      "obtain(x, query)\n"
      "obtain(n, count, i, \"arg<i>\")\n"
      "obtain(t, caption)\n"
      "e = 1\n"
      "obtain(e, empty)\n"
      "obtain({N}, query)\n"
      "obtain(y, unknown)\n"
      "send(setpoint)\n");

  struct Expected {
    bool request;
    int opcode;
    std::vector<std::string> items;  // each as valueText gives it, after its type
  };
  const std::vector<Expected> expected = {
      {false, 80, {"0:1", "1:2.5", "2:a3"}},
      {true, 81, {}},
      {true, 82, {"0:3", "2:arg3"}},
      {true, 83, {}},
      {true, 84, {}},
      {false, 80, {}},
  };
  ASSERT_EQ(link_.named.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const FakeModelLink::Named& got = link_.named[i];
    EXPECT_EQ(got.request, expected[i].request);
    EXPECT_EQ(got.opcode, expected[i].opcode);
    EXPECT_EQ(got.modelId, "XYZ");
    std::vector<std::string> items;
    for (const Value& item : got.items) items.push_back(std::to_string(int(item.type)) + ":" + valueText(item));
    EXPECT_EQ(items, expected[i].items);
  }

  ASSERT_NE(variable("x"), nullptr);
  EXPECT_EQ(variable("x")->type, ValueType::TypeReal);
  EXPECT_EQ(variable("x")->realValue, 2.5);
  EXPECT_EQ(variable("n")->type, ValueType::TypeInteger);
  EXPECT_EQ(variable("n")->intValue, 7);
  EXPECT_EQ(variable("t")->text, "two words");
  EXPECT_EQ(variable("e")->intValue, 1);  // no answer assigns nothing
  EXPECT_EQ(variable("y"), nullptr);
}

}  // namespace
}  // namespace zup::testing
