// tests/lang/lexer_test.cpp: token sequences, line numbers, lexer errors and the error report.
#include "lang/lexer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "lang/diagnostics.h"
#include "lang/time_constant.h"

namespace zup {
namespace {

using namespace std::string_literals;  // sources with NUL bytes

// One result in a short form: id:x, cmd:N, fn:N, kw:N, op:N, mv:x, "x", $x, int:N, real:N,
// ( ) , = EOL EOF ERR.
std::string describe(const LexResult& result) {
  switch (result.status) {
    case LexStatus::EndOfLine:
      return "EOL";
    case LexStatus::EndOfInput:
      return "EOF";
    case LexStatus::Error:
      return "ERR";
    case LexStatus::Token:
      break;
  }
  const Token& t = result.token;
  char number[64];
  switch (t.kind) {
    case TokenKind::Callable:
      return (t.isFunction() ? "fn:" : "cmd:") + std::to_string(t.code);
    case TokenKind::Identifier:
      return "id:" + std::string(t.text);
    case TokenKind::Keyword:
      return "kw:" + std::to_string(static_cast<int>(t.keyword));
    case TokenKind::ModelVariable:
      return "mv:" + std::string(t.text);
    case TokenKind::OpenBracket:
      return "(";
    case TokenKind::CloseBracket:
      return ")";
    case TokenKind::Operator:
      return "op:" + std::to_string(static_cast<int>(t.op));
    case TokenKind::IntegerConstant:
      return "int:" + std::to_string(t.intValue());
    case TokenKind::RealConstant:
      std::snprintf(number, sizeof number, "real:%.17g", static_cast<double>(t.realValue));
      return number;
    case TokenKind::TextConstant:
      return "\"" + std::string(t.text) + "\"";
    case TokenKind::DollarName:
      return "$" + std::string(t.text);
    case TokenKind::Comma:
      return ",";
    case TokenKind::Assign:
      return "=";
    case TokenKind::Combined:
      break;
  }
  return "?";
}

// Lexes up to and including end of input or the first error.
std::string lexAll(Lexer& lexer, bool withLines) {
  std::string out;
  for (;;) {
    const LexResult result = lexer.next();
    if (!out.empty()) out += ' ';
    out += describe(result);
    if (withLines && result.status == LexStatus::Token) {
      out += '@';
      out += std::to_string(result.token.line);
    }
    if (result.status == LexStatus::EndOfInput || result.status == LexStatus::Error) return out;
  }
}

std::string lexAll(std::string_view source, bool withLines = false) {
  Lexer lexer(source);
  return lexAll(lexer, withLines);
}

// [text] in an unnamed regular file, read from its start.
int regularFileWith(const std::string& text) {
  std::FILE* file = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), file);
  std::fflush(file);
  const int fd = dup(fileno(file));
  std::fclose(file);
  lseek(fd, 0, SEEK_SET);
  return fd;
}

class LexerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("CLOCK_PRIORITY");
    resetClockPriority();
    resetDiagnostics();
    setReportStream(&report_);
  }
  void TearDown() override {
    setReportStream(nullptr);
    resetDiagnostics();
    resetClockPriority();
  }

  std::ostringstream report_;
};

struct SequenceCase {
  std::string source;
  std::string tokens;
};

void expectSequences(const std::vector<SequenceCase>& cases) {
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(lexAll(c.source), c.tokens);
  }
}

TEST_F(LexerTest, SymbolsAndOperatorWords) {
  expectSequences({
      {"a==b", "id:a op:100 id:b EOF"},
      {"a eq b", "id:a op:100 id:b EOF"},
      {"a EQ b", "id:a op:100 id:b EOF"},
      {"a=b", "id:a = id:b EOF"},
      {"( ) , + - * / ^", "( ) , op:0 op:1 op:3 op:2 op:4 EOF"},
      {"== != < <= > >= && ||", "op:100 op:101 op:102 op:103 op:104 op:105 op:106 op:107 EOF"},
      {"ne lt LE gt Ge and OR", "op:101 op:102 op:103 op:104 op:105 op:106 op:107 EOF"},
      {"a<b>c=d", "id:a op:102 id:b op:104 id:c = id:d EOF"},
      {"x/", "id:x op:2 EOF"},
      {"x != y", "id:x op:101 id:y EOF"},
  });
}

TEST_F(LexerTest, WordsAreClassifiedWithoutRegardToCase) {
  expectSequences({
      {"MESSAGE Message message sync", "cmd:0 cmd:0 cmd:0 cmd:11 EOF"},
      {"Sin abs LOG10 atan2 getenv", "fn:15 fn:0 fn:11 fn:4 fn:20 EOF"},
      {"at ForList integer REAL string AFTER", "kw:0 kw:18 kw:7 kw:8 kw:9 kw:17 EOF"},
      // near misses of table words stay identifiers, spelled as written
      {"Messages ats i_f log1 _at x9 Wait_", "id:Messages id:ats id:i_f id:log1 id:_at id:x9 id:Wait_ EOF"},
  });
}

TEST_F(LexerTest, Numbers) {
  expectSequences({
      {"12 0 007", "int:12 int:0 int:7 EOF"},
      {"1.5e-3 1.5E+3 2.", "real:0.0015 real:1500 real:2 EOF"},
      {".5 . 1e 1e+", "real:0.5 real:0 real:1 real:1 EOF"},
      {"1e5-3", "real:100000 op:1 int:3 EOF"},  // a sign not after the mark ends the number
      {"1e+-5", "real:1 op:1 int:5 EOF"},
      {"2abc", "int:2 id:abc EOF"},
      {"3.5x", "real:3.5 id:x EOF"},
  });
  const LexResult twelve = Lexer("12").next();
  EXPECT_EQ(twelve.token.realValue, 12.0);
}

// An integer beyond 32 bits saturates; its real value keeps every digit.
TEST_F(LexerTest, LargeIntegersSaturate) {
  struct Case {
    std::string_view source;
    int32_t intValue;
    double realValue;
  };
  const Case cases[] = {
      {"0", 0, 0.0},
      {"2147483646", 2147483646, 2147483646.0},
      {"2147483647", 2147483647, 2147483647.0},
      {"2147483648", 2147483647, 2147483648.0},
      {"99999999999999999999", 2147483647, 1e20},
      {"123456789012345678901234567890", 2147483647, 1.2345678901234568e29},
      {"000000000000000000000000042", 42, 42.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const LexResult result = Lexer(c.source).next();
    ASSERT_EQ(result.status, LexStatus::Token);
    EXPECT_EQ(result.token.kind, TokenKind::IntegerConstant);
    EXPECT_EQ(result.token.intValue(), c.intValue);
    EXPECT_DOUBLE_EQ(result.token.realValue, c.realValue);
  }
}

// A token's number and text share their bytes: a number token reads as an empty text whatever
// its value, and a text token keeps its text.
TEST_F(LexerTest, NumbersHaveNoTextAndTextsKeepTheirs) {
  struct Case {
    TokenKind kind;
    double realValue;  // for the number kinds
    std::string_view text;
  };
  const Case cases[] = {
      {TokenKind::IntegerConstant, 4294967297.0, ""},  // every byte of the double is set
      {TokenKind::RealConstant, 2.5e-300, ""},
      {TokenKind::RealConstant, 90.0, ""},  // [1:30]
      {TokenKind::Identifier, 0.0, "abc"},
      {TokenKind::TextConstant, 0.0, "t u"},
      {TokenKind::ModelVariable, 0.0, "m"},
      {TokenKind::Operator, 0.0, ""},
  };
  Lexer lexer("4294967297 2.5e-300 [1:30] abc \"t u\" {m} -");
  for (const Case& c : cases) {
    const LexResult result = lexer.next();
    ASSERT_EQ(result.status, LexStatus::Token);
    EXPECT_EQ(result.token.kind, c.kind);
    EXPECT_EQ(result.token.text, c.text);
    if (c.kind == TokenKind::IntegerConstant || c.kind == TokenKind::RealConstant) {
      EXPECT_EQ(result.token.realValue, c.realValue);
    }
  }
}

TEST_F(LexerTest, TextModelVariableAndDollarName) {
  expectSequences({
      {"\"a b\" \"\"", "\"a b\" \"\" EOF"},
      {"\"a\\b !c //d {e} [f]\"", "\"a\\b !c //d {e} [f]\" EOF"},  // no escapes, no comments
      {"{T 1} {x\"y}", "mv:T 1 mv:x\"y EOF"},
      {"$abc x $ y $_1+", "$abc id:x $ id:y $_1 op:0 EOF"},
  });
}

TEST_F(LexerTest, TimeConstantsBecomeRealConstants) {
  expectSequences({
      {"[90] [1:30] [5 m] [-10]", "real:90 real:90 real:300 real:-10 EOF"},
  });
  setenv("CLOCK_PRIORITY", "MIN", 1);
  resetClockPriority();
  expectSequences({{"[90]", "real:5400 EOF"}});
}

TEST_F(LexerTest, CommentsAndEndsOfLine) {
  expectSequences({
      {"x\n\ny\n", "id:x EOL EOL id:y EOL EOF"},
      {"// only a comment\nx", "id:x EOF"},  // no end of line for a comment line
      {"x = 1 // c\ny = 2", "id:x = int:1 id:y = int:2 EOF"},
      {"x ! y z\nw", "id:x id:w EOF"},
      {"x !\ny", "id:x id:y EOF"},  // the newline right after '!' ends the comment
      {"x !", "id:x EOF"},
      {"x !=\ny", "id:x op:101 EOL id:y EOF"},
      {"x // c", "id:x EOF"},
  });
}

TEST_F(LexerTest, ContinuationsAndLineEnds) {
  expectSequences({
      {"ab\\\ncd", "id:abcd EOF"},
      {"\"a\\\nb\"", "\"ab\" EOF"},
      {"{a\\\nb}", "mv:ab EOF"},
      {"[1\\\n0]", "real:10 EOF"},
      {"x = 1 \\\n + 2\n", "id:x = int:1 op:0 int:2 EOL EOF"},
      {"! c \\\n still comment\ny", "id:y EOF"},
      {"// c \\\r\n still comment\r\ny", "id:y EOF"},
      {"a\r\nb\r\n", "id:a EOL id:b EOL EOF"},
      {"ab\\\r\ncd", "id:abcd EOF"},
      {"12\\\n3 1.\\\n5 $a\\\nb", "int:123 real:1.5 $ab EOF"},
      {"\"a\rb\" {a\rb}", "\"a\rb\" mv:a\rb EOF"},  // a lone CR is an ordinary character
      {"a\\\\\nb", "id:a ERR"},  // the first backslash is ordinary
      {"&\\\n&", "op:106 EOF"},
      {"a\0b"s, "id:a EOF"},  // NUL ends the input
      {"\"a\0b\""s, "ERR"},
  });
}

TEST_F(LexerTest, TokensCarryTheLineWhereTheyEnded) {
  struct Case {
    std::string_view source;
    std::string_view tokens;
  };
  const Case cases[] = {
      {"a\nb", "id:a@1 EOL id:b@2 EOF"},
      {"ab\\\ncd e", "id:abcd@2 id:e@2 EOF"},
      {"x // c\ny", "id:x@1 id:y@2 EOF"},
      {"\n\\\n\\\n(", "EOL (@4 EOF"},
      {"\"a\\\n\\\nb\" 1", "\"ab\"@3 int:1@3 EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(lexAll(c.source, true), c.tokens);
  }
}

TEST_F(LexerTest, EndOfInputRepeatsWithLineCounterMinusOne) {
  Lexer lexer("x\n");
  EXPECT_EQ(lexer.lineCounter(), 1);
  EXPECT_EQ(lexer.next().status, LexStatus::Token);
  EXPECT_EQ(lexer.next().status, LexStatus::EndOfLine);
  EXPECT_EQ(lexer.lineCounter(), 2);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(lexer.next().status, LexStatus::EndOfInput);
    EXPECT_EQ(lexer.lineCounter(), -1);
  }
}

struct ErrorCase {
  std::string source;
  ErrorCode error;
  int32_t line;
};

// Every lexer error is printed at once with the current line and remembered as the last error.
TEST_F(LexerTest, ErrorsAreReportedAtTheCurrentLine) {
  const std::vector<ErrorCase> cases = {
      {"x = a & b", ErrorCode::BadCharacter, 1},
      {"a |b", ErrorCode::BadCharacter, 1},
      {"a\n\n&", ErrorCode::BadCharacter, 3},
      {"x\\\n& y", ErrorCode::BadCharacter, 2},
      {"a;", ErrorCode::BadCharacter, 1},
      {"]", ErrorCode::BadCharacter, 1},
      {"}", ErrorCode::BadCharacter, 1},
      {"#", ErrorCode::BadCharacter, 1},
      {"a\\b", ErrorCode::BadCharacter, 1},
      {"a\rb", ErrorCode::BadCharacter, 1},  // a lone carriage return
      {"x = \"caf\xc3\xa9\" + caf\xc3\xa9", ErrorCode::BadCharacter, 1},
      {"\"abc\nx", ErrorCode::Unterminated, 1},
      {"x\n\"abc", ErrorCode::Unterminated, 2},
      {"{abc\n}", ErrorCode::Unterminated, 1},
      {"{abc", ErrorCode::Unterminated, 1},
      {"{}", ErrorCode::EmptyModelVariable, 1},
      {"3.14.15", ErrorCode::BadRealConstant, 1},
      {"1e5e3", ErrorCode::BadRealConstant, 1},
      {"1.5e3.2", ErrorCode::BadRealConstant, 1},
      {".5.5", ErrorCode::BadRealConstant, 1},
      {"[]", ErrorCode::BadTimeConstant, 1},
      {"[5 x]", ErrorCode::BadTimeConstant, 1},
      {"x\n[1\n]", ErrorCode::BadTimeConstant, 2},  // a newline inside is not counted
      {"[1\n2", ErrorCode::TokenTooLong, 1},      // runs on to the limit at end of input
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.source);
    report_.str("");
    resetDiagnostics();
    const std::string tokens = lexAll(c.source);
    EXPECT_EQ(tokens.substr(tokens.rfind(' ') + 1), "ERR");
    const std::optional<LastError> last = lastError();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->line, c.line);
    EXPECT_EQ(last->message, errorMessage(c.error));
    EXPECT_EQ(report_.str(), "Error: " + std::string(errorMessage(c.error)) + "\nAt line: " +
                                 std::to_string(c.line) + "\n");
  }
}

// A token has 512 positions; text-like tokens spend the first on their opening mark.
TEST_F(LexerTest, LengthLimits) {
  struct Case {
    std::string name;
    std::string source;
    bool accepted;
  };
  const std::string t510(510, 't');
  const std::string t511(511, 't');
  const std::string w512(512, 'w');
  const Case cases[] = {
      {"word 511", std::string(511, 'w') + " ", true},
      {"word 512", w512 + " ", false},
      {"word 512 at end of input", w512, false},
      {"number 511", std::string(511, '1') + " ", true},
      {"number 512", std::string(512, '1') + " ", false},
      {"real 512", "1." + std::string(510, '5') + " ", false},
      {"text 510", "\"" + t510 + "\"", true},
      {"text 511", "\"" + t511 + "\"", false},
      {"model variable 510", "{" + t510 + "}", true},
      {"model variable 511", "{" + t511 + "}", false},
      {"dollar name 510", "$" + t510 + " ", true},
      {"dollar name 511", "$" + t511 + " ", false},
      {"time constant 510", "[" + std::string(509, ' ') + "9]", true},
      {"time constant 511", "[" + std::string(510, ' ') + "9]", false},
      {"continuations are not characters", "\"" + t510 + "\\\n\"", true},
      {"comments are not limited", "// " + std::string(5000, 'c') + "\nx", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetDiagnostics();
    const std::string tokens = lexAll(c.source);
    EXPECT_EQ(tokens.find("ERR") == std::string::npos, c.accepted) << tokens.substr(0, 40);
    if (!c.accepted) {
      EXPECT_EQ(lastError()->message, errorMessage(ErrorCode::TokenTooLong));
    }
  }
  const LexResult word = Lexer(std::string(511, 'w')).next();
  EXPECT_EQ(word.token.text.size(), 511u);
}

TEST_F(LexerTest, ReportErrorPrintsTwoLinesAndRemembersTheError) {
  EXPECT_FALSE(lastError());
  reportError(7, ErrorCode::ParseError);
  reportError(12, ErrorCode::BadTimeConstant);
  EXPECT_EQ(report_.str(),
            "Error: Parse error in line ...\nAt line: 7\n"
            "Error: Bad time constant.\nAt line: 12\n");
  const std::optional<LastError> last = lastError();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->line, 12);
  EXPECT_EQ(last->message, "Bad time constant.");
  resetDiagnostics();
  EXPECT_FALSE(lastError());
}

TEST_F(LexerTest, LexerErrorTexts) {
  struct Case {
    std::string_view source;
    std::string_view report;
  };
  const Case cases[] = {
      {"a\n;", "Error: Bad character in statement token.\nAt line: 2\n"},
      {"\"a", "Error: Unterminated variable name or text constant.\nAt line: 1\n"},
      {"{}", "Error: Model variable name has no characters.\nAt line: 1\n"},
      {"1..", "Error: Bad real constant in statement.\nAt line: 1\n"},
      {"[x]", "Error: Bad time constant.\nAt line: 1\n"},
      {"[", "Error: Token exceeded maximum length.\nAt line: 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    report_.str("");
    lexAll(c.source);
    EXPECT_EQ(report_.str(), c.report);
  }
  EXPECT_EQ(errorMessage(ErrorCode::EndOutOfContext), "END statement out of context.");
  EXPECT_EQ(errorMessage(ErrorCode::BreakOutsideLoop), "BREAK used outside FOR/WHILE loop.");
}

// Read from a file a block at a time, a source gives the tokens, lines and errors it gives whole,
// wherever in a token, continuation or line end the boundary between two blocks falls.
TEST_F(LexerTest, ReadingInBlocksChangesNothing) {
  const std::string pieces[] = {
      "word_and_more = 12345 + 1.5e-3 - .5",
      "\"a text\" {a model variable} $dollar_name",
      "x = 1\\\n + 2 \\\r\n + 3",
      "x = 1\r\ny = 2",
      "// a comment \\\n still the comment\nz ! another\nw",
      "[1:30] != [5 m] 1e5-3 2abc",
      "x \\y",
      std::string(511, 'w') + " " + std::string(512, 'v'),  // the longest word, then one too long
      "\"unterminated\nx",
  };
  for (const std::string& piece : pieces) {
    for (size_t before = 1; before <= piece.size(); before += (before < 16 ? 1 : 97)) {
      SCOPED_TRACE(piece.substr(0, 40) + " split after " + std::to_string(piece.size() - before));
      const std::string filler(SourceText::kBlockBytes - before - 1, ' ');
      const std::string text = filler + "\n" + piece;
      report_.str("");
      resetDiagnostics();
      const std::string whole = lexAll(text, true);
      const std::string wholeReport = report_.str();
      report_.str("");
      SourceText source(regularFileWith(text), text.size());
      TextStore texts;
      Lexer lexer(source, texts);
      EXPECT_EQ(lexAll(lexer, true), whole);
      EXPECT_EQ(report_.str(), wholeReport);
    }
  }
}

// A read that fails ends the lexing with an error that the lexer does not report, also in the
// middle of a token; the end of the input is an end, and cuts a token short as one.
TEST_F(LexerTest, FailedReadIsNoScriptError) {
  struct Case {
    std::string written;
    bool closed;  // the writer has closed the pipe: end of input; else the next read fails
    std::string tokens;
    std::string report;
  };
  const Case cases[] = {
      {"x = 1\n", false, "id:x = int:1 EOL ERR", ""},
      {"x = \"abc", false, "id:x = ERR", ""},
      {"x = \"abc", true, "id:x = ERR", "Error: Unterminated variable name or text constant.\nAt line: 1\n"},
      {"x = 1\n", true, "id:x = int:1 EOL EOF", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written + (c.closed ? " closed" : " open"));
    report_.str("");
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    ASSERT_EQ(write(fds[1], c.written.data(), c.written.size()), static_cast<ssize_t>(c.written.size()));
    if (c.closed) close(fds[1]);
    SourceText source(fds[0], std::nullopt);
    TextStore texts;
    Lexer lexer(source, texts);
    EXPECT_EQ(lexAll(lexer, false), c.tokens);
    EXPECT_EQ(source.failed(), !c.closed);
    EXPECT_EQ(report_.str(), c.report);
    if (!c.closed) close(fds[1]);
  }
}

}  // namespace
}  // namespace zup
