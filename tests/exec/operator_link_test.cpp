// tests/exec/operator_link_test.cpp: what statement execution tells the operator interface and the instance receiver, through a fake operator link.
#include "exec/operator_link.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "eval/eval_state.h"
#include "eval/variable_access.h"
#include "exec/commands.h"
#include "exec/events.h"
#include "exec/interpreter.h"
#include "exec/ramp.h"
#include "exec/run_state.h"
#include "lang/compiler.h"
#include "platform/event_loop.h"
#include "sim/link_state.h"
#include "sim/run_warnings.h"
#include "tests/support/fake_links.h"
#include "tests/support/run_reset.h"

namespace zup::testing {
namespace {

class OperatorReports : public ::testing::Test {
 protected:
  void SetUp() override { resetAll(); }
  void TearDown() override { resetAll(); }

  static void resetAll() {
    resetRunState();
  }

  // Runs `source` as the sequential part, then one event check, with `link` installed; gives
  // what stdout received.
  std::string run(FakeOperatorLink& link, const std::string& source) {
    setOperatorLink(&link);
    program_ = compileProgram(source, CompileOptions{registerModelVariable});
    EXPECT_TRUE(program_) << source;
    if (!program_) return "";
    ::testing::internal::CaptureStdout();
    program_->first();
    setInterpreterBusy(true);
    runSequence(*program_);
    setInterpreterBusy(false);
    checkEvents();
    return ::testing::internal::GetCapturedStdout();
  }

  std::unique_ptr<ProgramList> program_;
};

// Every statement with a line but end is traced before it runs; an event statement is
// registered (509), traced again when its block runs, and each check ends with 511.
TEST_F(OperatorReports, LinesAndEventsInTheOrderTheyHappen) {
  FakeOperatorLink link;
  run(link,
      "x = 1\n"
      "if (x)\n"
      "  x = 2\n"
      "end\n"
      "when (x == 2)\n"
      "  ramp({V}, 1, 1, 1)\n"
      "end\n");
  EXPECT_EQ(link.journal, (std::vector<std::string>{"508 1", "508 2", "508 3", "509 5", "508 5", "508 6",
                                                    "510 6 1", "511"}));
}

// A loop is traced pass by pass, its compiler-made jumps left out; an operator interface that
// comes while the sequence runs (here from the flush after its first statement) is traced from
// the next statement on, and the run's line is noted alike whichever way it ran.
TEST_F(OperatorReports, LoopsAreTracedAlsoWhenTheInterfaceComesMidRun) {
  const char* source = "i = 0\nwhile (i < 2)\n  i = i + 1\nend\ny = i\n";
  const std::vector<std::string> passes = {"508 2", "508 3", "508 2", "508 3", "508 2", "508 5"};
  FakeOperatorLink from;
  run(from, source);
  std::vector<std::string> expected = {"508 1"};
  expected.insert(expected.end(), passes.begin(), passes.end());
  EXPECT_EQ(from.journal, expected);
  EXPECT_EQ(runWarnings().line, 5);

  resetAll();
  resetRunWarnings();
  FakeOperatorLink later;
  program_ = compileProgram(source, CompileOptions{registerModelVariable});
  ASSERT_TRUE(program_);
  program_->first();
  vyxAddTimeout(0, [&] { setOperatorLink(&later); });
  runSequence(*program_);
  EXPECT_EQ(later.journal, passes);
  EXPECT_EQ(runWarnings().line, 5);
}

// Without an operator interface the interpreter makes no traces at all.
TEST_F(OperatorReports, NothingWithoutAnOperatorInterface) {
  FakeOperatorLink link(false, false);
  run(link, "x = 1\nwhen (x == 1)\n  message(\"m\")\nend\n");
  EXPECT_TRUE(link.journal.empty());
}

// A message goes to the instance receiver when one is connected, else to standard output; the
// operator interface gets it as well. An action goes to the instance receiver only, and only
// with one text.
TEST_F(OperatorReports, MessagesAndActionsByWhatIsConnected) {
  struct Case {
    bool operatorOn, instanceOn;
    const char* source;
    const char* stdoutText;
    std::vector<std::string> journal;
  };
  const Case cases[] = {
      {true, false, "message(\"a\", 1)\n", "a 1\n", {"508 1", "205 a 1\n"}},
      {true, true, "message(\"a\")\n", "", {"508 1", "instance 205 a\n", "205 a\n"}},
      {false, true, "message(\"a\")\n", "", {"instance 205 a\n"}},
      {false, true, "action(\"go\")\naction(1)\naction(\"a\", \"b\")\n", "", {"instance 203 go"}},
      {true, false, "action(\"go\")\n", "", {"508 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    resetAll();
    FakeOperatorLink link(c.operatorOn, c.instanceOn);
    EXPECT_EQ(run(link, c.source), c.stdoutText);
    EXPECT_EQ(link.journal, c.journal);
  }
}

}  // namespace
}  // namespace zup::testing
