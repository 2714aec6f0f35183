// tests/lang/statement_parser_test.cpp: statement forms, parser errors 7 to 13, model-variable registration.
#include "lang/statement_parser.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "lang/compiler.h"
#include "lang/diagnostics.h"

namespace zup {
namespace {

// Compiles short scripts with compileProgram and checks either the exact report of a rejected
// script or the statement records of an accepted one. compileText catches the printed report in a
// stream, so a test gets the program and the text together. A rejected script leaves a null
// program, so the tests that read records first assert on the pointer, with the report as failure
// message. Records are then reached through the list's cursor with first() and next(), or through
// its nodes.
struct Compiled {
  std::unique_ptr<ProgramList> program;
  std::string report;  // everything printed
};

Compiled compileText(std::string_view source, const CompileOptions& options = {}) {
  std::ostringstream out;
  // The reporter is given the address of a local stream, so it must be pointed away again before
  // this function returns.
  setReportStream(&out);
  resetDiagnostics();
  Compiled compiled{compileProgram(source, options), ""};
  setReportStream(nullptr);
  compiled.report = out.str();
  return compiled;
}

// Builds the whole report, so comparing for equality also shows that a single error was printed
// and nothing after it.
std::string expectedReport(int code, int line) {
  return "Error: " + std::string(errorMessage(static_cast<ErrorCode>(code))) +
         "\nAt line: " + std::to_string(line) + "\n";
}

struct ErrorCase {
  const char* source;
  int error;
  int line;
};

TEST(StatementParser, ReportsErrorsOnTheHeadLine) {
  const ErrorCase cases[] = {
      {"integer x\n", 7, 1},
      {"string s = \"a\"\n", 7, 1},
      {"sin(x)\n", 7, 1},                 // a function is not a command
      {")\n", 7, 1},
      {"5 = x\n", 7, 1},
      {"x = 1\nif (a) (b)\n", 7, 2},      // the second statement starts with a bracket
      {"x = y = 1\n", 7, 1},
      {"message(if)\n", 7, 1},
      {"message($a)\n", 7, 1},
      {"x = 1 // note\ny = 2\n", 7, 1},   // the comment joins the lines; the = fails x's statement
      {"goto\n", 7, 1},
      {"goto a b\n", 7, 1},
      {"goto 5\n", 7, 1},
      {"label end\n", 7, 1},
      {"message x\n", 8, 1},
      {"while x\n", 8, 1},
      {"x y\n", 9, 1},
      {"x == 1\n", 9, 1},
      {"{T} (1)\n", 9, 1},
      {"if\n", 10, 1},
      {"x\n", 10, 1},
      {"message", 10, 1},                 // end of input instead of end of line
      {"if (a\n", 11, 1},
      {"x = (a\n", 11, 1},
      {"message(a, \\\n(b)\n", 11, 1},    // continued onto line 2, reported on line 1
      {"x = a)\n", 13, 1},
      {"x =\n", 12, 1},
      {"x = 1\n\n\ny = a b\n", 13, 4},
  };
  for (const ErrorCase& c : cases) {
    Compiled compiled = compileText(c.source);
    EXPECT_FALSE(compiled.program) << c.source;
    EXPECT_EQ(compiled.report, expectedReport(c.error, c.line)) << c.source;
  }
}

TEST(StatementParser, HeadAndStateGiveEachForm) {
  struct FormCase {
    const char* source;
    TokenKind head;
    int arguments;  // trees in `arguments`
    StatementStatus status;
  };
  // The argument count is of trees, not of values between commas: message("a", 1) holds two values
  // in one tree. Complete goes with forms that end by themselves, at a closed bracket list or
  // after stop, while assignments and labels are still Open in the finished record.
  const FormCase cases[] = {
      {"x = 1\n", TokenKind::Identifier, 1, StatementStatus::Open},
      {"{T 1} = 1\n", TokenKind::ModelVariable, 1, StatementStatus::Open},
      {"message(\"a\", 1)\n", TokenKind::Callable, 1, StatementStatus::Complete},
      {"while ((a) > (b))\nend\n", TokenKind::Keyword, 1, StatementStatus::Complete},
      {"stop\n", TokenKind::Keyword, 0, StatementStatus::Complete},
      {"label top\n", TokenKind::Keyword, 1, StatementStatus::Open},
      {"$tag $more x = 1\n", TokenKind::Identifier, 1, StatementStatus::Open},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.source);
    Compiled compiled = compileText(c.source);
    // ASSERT, since the record below is read through this pointer.
    ASSERT_TRUE(compiled.program) << compiled.report;
    const StatementRecord& record = *compiled.program->first();
    EXPECT_EQ(record.head.kind, c.head);
    EXPECT_EQ(record.arguments.count(), c.arguments);
    EXPECT_EQ(record.status, c.status);
  }
}

TEST(StatementParser, ArgumentListEndsTheStatementAndTheLineGoesOn) {
  Compiled compiled = compileText("if ((a) == \")\") x = (1)\n");  // a ) in a text is no bracket
  ASSERT_TRUE(compiled.program) << compiled.report;
  ASSERT_EQ(compiled.program->count(), 3);  // if, x = 1, and the end of the one-line block
  // first() puts the cursor on the if, and next() moves on from there, so these two checks must
  // keep their order.
  EXPECT_TRUE(compiled.program->first()->isKeyword(StatementKeyword::If));
  EXPECT_EQ(compiled.program->next()->head.text, "x");
}

TEST(StatementParser, LinesOfDollarNamesLeaveNoRecord) {
  Compiled compiled = compileText("$a\nx = 1\n$b $c\nif (a) $d\nend\n$e");
  ASSERT_TRUE(compiled.program) << compiled.report;
  std::vector<int32_t> lines;
  for (ProgramNode* n = compiled.program->firstNode(); n; n = n->next) lines.push_back(n->data->head.line);
  EXPECT_EQ(lines, (std::vector<int32_t>{2, 4, 5}));  // x = 1, if, end: the if's line has no body
}

TEST(StatementParser, RegistersEveryModelVariableInOrderAlsoInAFailingStatement) {
  std::vector<std::string> names;
  CompileOptions options;
  options.registerModelVariable = [&names](const Token& t) { names.emplace_back(t.text); };
  Compiled compiled = compileText("{A} = {B} + 1\nmessage({C}, x)\nlabel l\ngoto l\n{D} = ({E}\n{F} = 1\n", options);
  EXPECT_FALSE(compiled.program);
  EXPECT_EQ(compiled.report, expectedReport(11, 5));
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "C", "D", "E"}));
}

TEST(StatementParser, NameStatementsKeepTheirName) {
  Compiled compiled = compileText("label Top\ngoto TOP\n");
  ASSERT_TRUE(compiled.program) << compiled.report;
  const StatementRecord& label = *compiled.program->first();
  ASSERT_NE(label.arguments.at(0), nullptr);
  // The name is the root token of the first argument tree and keeps the letter case of the source,
  // although the goto writes it as TOP.
  EXPECT_EQ(label.arguments.at(0)->root->token.text, "Top");
  EXPECT_EQ(label.parseState, ParseState::NameArguments);
}

}  // namespace
}  // namespace zup
