// tests/lang/compiler_test.cpp: program assembly: one-line blocks, gotos, blocks, breaks, and the first error.
//
// The linking passes use a label index and backward sweeps. The reference passes below are the
// straightforward searches (a whole-list search per goto, a rescan for the last unlinked opener
// per block, a forward walk per break); the tests check that both give the same links and the
// same first error, on chosen cases and on generated programs.
#include "lang/compiler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lang/diagnostics.h"
#include "lang/text_store.h"

namespace zup {
namespace {

struct Compiled {
  std::unique_ptr<ProgramList> program;
  std::string report;  // everything printed
};

Compiled compileText(std::string_view source) {
  std::ostringstream out;
  setReportStream(&out);
  resetDiagnostics();
  Compiled compiled{compileProgram(source, CompileOptions{}), ""};
  setReportStream(nullptr);
  compiled.report = out.str();
  return compiled;
}

std::string expectedReport(ErrorCode code, int line) {
  return "Error: " + std::string(errorMessage(code)) + "\nAt line: " + std::to_string(line) + "\n";
}

int positionOf(const ProgramList& program, const ProgramNode* target) {
  int position = 1;
  for (const ProgramNode* n = program.firstNode(); n; n = n->next, ++position) {
    if (n == target) return position;
  }
  return target ? -1 : 0;
}

// One row per record: "name link partner isLoopEnd", positions from 1, - for none. The name is
// the keyword (with * for a record the compiler made), the command word or the target's name.
std::vector<std::string> rowsOf(const ProgramList& program, bool withLines = false) {
  std::vector<std::string> rows;
  for (const ProgramNode* n = program.firstNode(); n; n = n->next) {
    const StatementRecord& r = *n->data;
    std::string name;
    switch (r.head.kind) {
      case TokenKind::Keyword:
        name = std::string(kStatementKeywords[static_cast<size_t>(r.head.keyword)]);
        if (r.head.line == -1) name += "*";
        break;
      case TokenKind::Callable:
        name = std::string(kCommandWords[static_cast<size_t>(r.head.code)]);
        break;
      default:
        name = r.head.text;
    }
    if (withLines) name += "@" + std::to_string(r.head.line);
    auto pos = [&](const ProgramNode* t) { return t ? std::to_string(positionOf(program, t)) : "-"; };
    rows.push_back(name + " " + pos(r.link) + " " + pos(r.partner()) + " " + std::to_string(r.isLoopEnd));
  }
  return rows;
}

using Rows = std::vector<std::string>;

TEST(Compiler, BuildsTheWorkedExampleExactly) {
  Compiled compiled = compileText(
      "if (a)\n"
      "  x = 1\n"
      "elseif (b) y = 2\n"
      "else\n"
      "  z = 3\n"
      "end\n"
      "while (c) message(\"t\")\n");
  ASSERT_TRUE(compiled.program) << compiled.report;
  EXPECT_EQ(rowsOf(*compiled.program), (Rows{
                                           "if 4 - 0",
                                           "x - - 0",
                                           "goto* 6 - 0",
                                           "elseif 7 1 0",
                                           "y - - 0",
                                           "goto* 9 - 0",
                                           "else 9 4 0",
                                           "z - - 0",
                                           "end - 7 0",
                                           "while 13 - 0",
                                           "message - - 0",
                                           "goto* 10 - 0",
                                           "end* - 10 1",
                                       }));
  for (ProgramNode* n = compiled.program->firstNode(); n; n = n->next) {
    if (n->data->head.line == -1) {
      EXPECT_EQ(n->data->arguments.count(), 0);
    }
  }
}

struct LinkCase {
  const char* source;
  Rows rows;
};

TEST(Compiler, LinksBlocksJumpsAndBreaks) {
  const LinkCase cases[] = {
      {"", {}},
      {"// only a comment\n\n! and another\n", {}},
      {"x = 1\ny = 2", {"x - - 0", "y - - 0"}},  // no line end after the last statement
      {"if (a) x = 1", {"if 3 - 0", "x - - 0", "end* - 1 0"}},
      // The second message runs after the one-line block.
      {"if (a) message(\"p\") message(\"q\")\n",
       {"if 3 - 0", "message - - 0", "end* - 1 0", "message - - 0"}},
      // The else body is y = 2 and z = 3; the explicit end closes the chain.
      {"if (a) x = 1\nelse y = 2\nz = 3\nend\n",
       {"if 4 - 0", "x - - 0", "goto* 7 - 0", "else 7 1 0", "y - - 0", "z - - 0", "end - 4 0"}},
      // The end closes the if; nothing claims the else nor its one-line end.
      {"if (a)\nx = 1\nend\nelse y = 2\n",
       {"if 3 - 0", "x - - 0", "end - 1 0", "else - - 0", "y - - 0", "end* - - 0"}},
      {"if (a)\nend\nend\n", {"if 2 - 0", "end - 1 0", "end - - 0"}},
      {"label a\ngoto A\nlabel A\n", {"label - - 0", "goto 1 - 0", "label - - 0"}},
      // A break before any loop takes the next loop end in the list.
      {"break\nwhile (a)\nend\n", {"break 4 - 0", "while 4 - 0", "goto* 2 - 0", "end - 2 1"}},
      {"every (5) break\n", {"every 4 - 0", "break 4 - 0", "goto* 1 - 0", "end* - 1 1"}},
      {"when (a)\nx = 1\nend\n", {"when 4 - 0", "x - - 0", "stop* - - 0", "end - 1 0"}},
      {"while (a) for (3) x = 1\nend\n",
       {"while 7 - 0", "for 4 - 0", "goto* 2 - 0", "end* - 2 1", "x - - 0", "goto* 1 - 0", "end - 1 1"}},
  };
  for (const LinkCase& c : cases) {
    Compiled compiled = compileText(c.source);
    ASSERT_TRUE(compiled.program) << c.source << "\n" << compiled.report;
    EXPECT_EQ(rowsOf(*compiled.program), c.rows) << c.source;
    EXPECT_EQ(compiled.report, "");
  }
}

TEST(Compiler, LinksStayValidWhenTheProgramIsMoved) {
  Compiled compiled = compileText("while (a)\n  message(1)\nend\n");
  ASSERT_TRUE(compiled.program) << compiled.report;
  ProgramList moved = std::move(*compiled.program);
  EXPECT_EQ(compiled.program->firstNode(), nullptr);
  EXPECT_EQ(rowsOf(moved), (Rows{"while 4 - 0", "message - - 0", "goto* 1 - 0", "end - 1 1"}));
  StatementRecord* loop = moved.first();
  EXPECT_TRUE(moved.seek(loop->link)->isKeyword(StatementKeyword::End));
}

// Token texts view the program's own copy of the script, or its store for a text joined across a
// line continuation: they stay valid after the caller's text is gone.
TEST(Compiler, TokenTextsLiveAsLongAsTheProgram) {
  std::unique_ptr<ProgramList> program;
  {
    std::string source = "level = \"tank full\" + {LT\\\n101}\ngoto skip\nlabel skip\n";
    program = compileText(source).program;
    std::fill(source.begin(), source.end(), '#');  // a view of the caller's text would see this
  }
  ASSERT_TRUE(program);
  const StatementRecord* assignment = program->first();
  EXPECT_EQ(assignment->head.text, "level");
  const ExpressionNode* plus = assignment->arguments.at(0)->root;
  ASSERT_TRUE(plus && plus->left() && plus->right());
  EXPECT_EQ(plus->left()->token.text, "tank full");
  EXPECT_EQ(plus->right()->token.text, "LT101");
  EXPECT_EQ(program->next()->arguments.at(0)->root->token.text, "skip");
}

struct FirstErrorCase {
  const char* source;
  ErrorCode error;
  int line;
};

TEST(Compiler, ReportsTheFirstErrorInPassOrder) {
  const FirstErrorCase cases[] = {
      // Reading stops at the first error of pass 1.
      {"x = 1\ny = a & b\nz = (\n", ErrorCode::BadCharacter, 2},
      {"x = (1\nmessage(1) message(2)\n", ErrorCode::UnmatchedBrackets, 1},
      // Pass 2: a second statement on a line needs an opener before it; reported on that one.
      {"goto nowhere\nmessage(1) message(2)\n", ErrorCode::ParseError, 2},
      // Pass 3 before passes 4 and 5; an unused goto still needs its label.
      {"while (a)\nbreak\ngoto nowhere\n", ErrorCode::UnmatchedGoto, 3},
      // Pass 4 before pass 5, and the last opener first.
      {"break\nwhile (a)\n", ErrorCode::UnterminatedBlock, 2},
      {"if (a)\nwhile (b)\n", ErrorCode::UnterminatedBlock, 2},
      {"while (a)\nelse\nend\nif (b)\n", ErrorCode::UnterminatedBlock, 4},
      {"if (a)\nelse\nelse\nend\nwhile (b)\nelse\nend\n", ErrorCode::ElseOutOfContext, 6},
      {"if (a)\nelseif (b)\nelse\n", ErrorCode::UnterminatedBlock, 3},  // on the last branch
      {"while (a) if (b) x = 1\n", ErrorCode::UnterminatedBlock, 1},  // the inserted end is the if's
      {"while (a)\nelse\nend\n", ErrorCode::ElseOutOfContext, 2},
      {"break\n", ErrorCode::BreakOutsideLoop, 1},
      {"while (a)\nend\nbreak\nbreak\n", ErrorCode::BreakOutsideLoop, 3},
  };
  for (const FirstErrorCase& c : cases) {
    Compiled compiled = compileText(c.source);
    EXPECT_FALSE(compiled.program) << c.source;
    EXPECT_EQ(compiled.report, expectedReport(c.error, c.line)) << c.source;
  }
}

// Programs written compactly: lines separated by '/', statements by blanks. A statement is a
// keyword, "x" (an assignment), "goto:name" or "label:name".
void buildProgram(ProgramList& program, std::string_view text) {
  int32_t line = 1;
  std::istringstream in{std::string(text)};
  std::string word;
  while (in >> word) {
    if (word == "/") {
      ++line;
      continue;
    }
    StatementRecord* record = program.newRecord();
    record->head.line = line;
    const size_t colon = word.find(':');
    const std::string keyword = word.substr(0, colon);
    if (keyword == "x") {
      record->head.kind = TokenKind::Identifier;
      record->head.text = "x";
    } else {
      record->head.kind = TokenKind::Keyword;
      for (size_t k = 0; k < kStatementKeywords.size(); ++k) {
        if (kStatementKeywords[k] == keyword) record->head.keyword = static_cast<StatementKeyword>(k);
      }
    }
    if (colon != std::string::npos) {
      Token name;
      name.kind = TokenKind::Identifier;
      name.text = program.texts().keep(std::string_view(word).substr(colon + 1));
      name.line = line;
      ExpressionNode* node = program.expressions().make(std::move(name));
      record->arguments.push(ExpressionTree(node));
    }
    program.append(record);
  }
}

// The reference passes -----------------------------------------------------------------------

struct Outcome {
  std::string error;  // message and line of the first error, empty on success
  Rows rows;
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& outcome, std::ostream* out) {
  *out << (outcome.error.empty() ? "linked:" : outcome.error);
  for (const std::string& row : outcome.rows) *out << " | " << row;
}

struct RefError {
  ErrorCode code;
  int32_t line;
};
using RefResult = std::optional<RefError>;

StatementKeyword keywordOf(const ProgramNode* n) {
  return n->data->head.kind == TokenKind::Keyword ? n->data->head.keyword : StatementKeyword::None;
}
bool is(const ProgramNode* n, StatementKeyword k) { return keywordOf(n) == k; }
RefError errorAt(const ProgramNode* n, ErrorCode code) { return {code, n->data->head.line}; }

bool sameName(const ProgramNode* a, const ProgramNode* b) {
  const std::string_view x = a->data->arguments.at(0)->root->token.text;
  const std::string_view y = b->data->arguments.at(0)->root->token.text;
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(x[i])) != std::tolower(static_cast<unsigned char>(y[i]))) return false;
  }
  return true;
}

ProgramNode* insertMadeBefore(ProgramList& program, ProgramNode* at, StatementKeyword k) {
  StatementRecord* record = program.newRecord();
  record->head.kind = TokenKind::Keyword;
  record->head.keyword = k;
  record->head.line = -1;
  program.seek(at);
  program.insertBefore(record);
  return program.cursorNode();
}

// Each goto searches the whole list from the start; the first label of its name wins.
RefResult referenceGotos(ProgramList& program) {
  for (ProgramNode* n = program.firstNode(); n; n = n->next) {
    if (!is(n, StatementKeyword::Goto)) continue;
    ProgramNode* label = program.firstNode();
    while (label && !(is(label, StatementKeyword::Label) && sameName(label, n))) label = label->next;
    if (!label) return errorAt(n, ErrorCode::UnmatchedGoto);
    n->data->link = label;
  }
  return std::nullopt;
}

bool opensBlock(StatementKeyword k) {
  using K = StatementKeyword;
  return k == K::If || k == K::For || k == K::ForList || k == K::While || k == K::Every || k == K::At ||
         k == K::After || k == K::When;
}

// Repeatedly takes the last unlinked opener and walks forward to its branches and end.
RefResult referenceBlocks(ProgramList& program) {
  using K = StatementKeyword;
  for (;;) {
    ProgramNode* opener = nullptr;
    for (ProgramNode* n = program.firstNode(); n; n = n->next) {
      if (opensBlock(keywordOf(n)) && !n->data->link) opener = n;
    }
    if (!opener) return std::nullopt;
    ProgramNode* open = opener;
    ProgramNode* lastGoto = nullptr;
    for (ProgramNode* n = opener->next;; n = n->next) {
      if (!n) return errorAt(open, ErrorCode::UnterminatedBlock);
      if (n->data->partner()) continue;
      if (is(n, K::End)) {
        open->data->link = n;
        n->data->setPartner(open);
        const K kind = keywordOf(opener);
        if (lastGoto) {
          lastGoto->data->link = n;
        } else if (kind == K::While || kind == K::For || kind == K::ForList || kind == K::Every) {
          n->data->isLoopEnd = 1;
          insertMadeBefore(program, n, K::Goto)->data->link = opener;
        } else if (kind == K::At || kind == K::After || kind == K::When) {
          insertMadeBefore(program, n, K::Stop);
        }
        break;
      }
      if (is(n, K::ElseIf) || is(n, K::Else)) {
        if (!is(open, K::If) && !is(open, K::ElseIf)) return errorAt(n, ErrorCode::ElseOutOfContext);
        ProgramNode* jump = insertMadeBefore(program, n, K::Goto);
        if (lastGoto) lastGoto->data->link = jump;
        lastGoto = jump;
        open->data->link = n;
        n->data->setPartner(open);
        open = n;
      }
    }
  }
}

// Each break walks forward to the first loop end.
RefResult referenceBreaks(ProgramList& program) {
  for (ProgramNode* n = program.firstNode(); n; n = n->next) {
    if (!is(n, StatementKeyword::Break)) continue;
    ProgramNode* end = n->next;
    while (end && !(is(end, StatementKeyword::End) && end->data->isLoopEnd)) end = end->next;
    if (!end) return errorAt(n, ErrorCode::BreakOutsideLoop);
    n->data->link = end;
  }
  return std::nullopt;
}

std::string describe(ErrorCode code, int32_t line) {
  return std::string(errorMessage(code)) + " at " + std::to_string(line);
}

Outcome referenceOutcome(std::string_view text) {
  ProgramList program;
  buildProgram(program, text);
  std::ostringstream out;
  setReportStream(&out);
  resetDiagnostics();
  const bool oneLineOk = closeOneLineBlocks(program);  // pass 2 has no search to replace
  setReportStream(nullptr);
  Outcome outcome;
  if (!oneLineOk) {
    outcome.error = std::string(lastError()->message) + " at " + std::to_string(lastError()->line);
    return outcome;
  }
  RefResult error = referenceGotos(program);
  if (!error) error = referenceBlocks(program);
  if (!error) error = referenceBreaks(program);
  if (error) {
    outcome.error = describe(error->code, error->line);
  } else {
    outcome.rows = rowsOf(program, true);
  }
  return outcome;
}

Outcome assembledOutcome(std::string_view text) {
  ProgramList program;
  buildProgram(program, text);
  std::ostringstream out;
  setReportStream(&out);
  resetDiagnostics();
  const bool ok = assembleProgram(program);
  setReportStream(nullptr);
  Outcome outcome;
  if (ok) {
    outcome.rows = rowsOf(program, true);
  } else {
    outcome.error = std::string(lastError()->message) + " at " + std::to_string(lastError()->line);
    EXPECT_EQ(out.str().find("Error: ", 1), std::string::npos) << "reported more than once: " << text;
  }
  return outcome;
}

TEST(Assembly, MatchesTheReferenceOnTrickyCases) {
  const char* cases[] = {
      "if / x / end / end",                       // an end no block claims
      "if / x / end / else x",                    // else after a closed block
      "if / end / else / x / end",
      "if x / else x",
      "if x / elseif x / else x / end",
      "if x elseif x",
      "while if x",                               // nested one-line blocks
      "while if x / end",
      "if if if x / end / end",
      "while while x / x / end / break",
      "label:a / goto:A / label:a / goto:b / label:B",  // duplicate labels, case ignored
      "goto:zz / label:z",
      "break / while / end",                      // break before a loop
      "while / end / break",
      "while / else / end",                       // else inside while
      "if / elseif / else / elseif / end",
      "if / else / else / end / while / else / end",
      "at / end / after x / when / stop / end",
      "if / while / for",                         // unterminated at several depths
      "if / while / end",
      "while / if x / x",
      "for / if / forlist / end",
      "every / break / if x / end / break",
      "for / forlist / end / end / break",
      "x x",
      "if x x / end",
  };
  for (const char* text : cases) {
    Outcome reference = referenceOutcome(text);
    EXPECT_EQ(assembledOutcome(text), reference) << text;
  }
}

// Random programs over the statements that matter to the passes. Openers often take a body on
// their line, so that one-line blocks are common and the linking passes get to run.
std::string randomProgram(std::mt19937& random) {
  static const char* const kStatements[] = {
      "if", "if", "elseif", "else", "end", "end", "end", "while", "for", "forlist", "every", "at",
      "after", "when", "break", "break", "stop", "x", "x", "x", "goto:a", "goto:B", "label:A",
      "label:b", "label:a"};
  constexpr size_t kCount = sizeof(kStatements) / sizeof(kStatements[0]);
  std::uniform_int_distribution<size_t> pick(0, kCount - 1);
  std::uniform_int_distribution<int> length(1, 14);
  std::uniform_int_distribution<int> percent(0, 99);
  std::string text;
  std::string previous;
  const int n = length(random);
  for (int i = 0; i < n; ++i) {
    std::string statement = kStatements[pick(random)];
    const bool previousTakesBody = previous == "if" || previous == "elseif" || previous == "else" ||
                                   previous == "while" || previous == "for" || previous == "forlist" ||
                                   previous == "every" || previous == "at" || previous == "after" ||
                                   previous == "when";
    const bool sameLine = i > 0 && percent(random) < (previousTakesBody ? 40 : 3);
    text += i == 0 ? "" : (sameLine ? " " : " / ");
    text += statement;
    previous = statement;
  }
  return text;
}

TEST(Assembly, MatchesTheReferenceOnGeneratedPrograms) {
  std::mt19937 random(20240611);
  int linked = 0;
  for (int i = 0; i < 4000; ++i) {
    const std::string text = randomProgram(random);
    Outcome reference = referenceOutcome(text);
    Outcome assembled = assembledOutcome(text);
    ASSERT_EQ(assembled, reference) << text;
    if (reference.error.empty()) ++linked;
  }
  EXPECT_GT(linked, 400);  // the generator must reach the success paths, not only errors
}

}  // namespace
}  // namespace zup
