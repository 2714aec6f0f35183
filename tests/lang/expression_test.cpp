// tests/lang/expression_test.cpp: grouping of expression trees, comma lists, and expression errors.
#include "lang/expression.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lang/compiler.h"
#include "lang/diagnostics.h"
#include "lang/lexer.h"
#include "lang/statement.h"
#include "lang/warnings.h"

namespace zup {
namespace {

std::string show(const ExpressionNode* node);

// An element with its `next` chain, as "a, b, c".
std::string showChain(const ExpressionNode* node) {
  std::string text = show(node);
  for (node = node->next(); node; node = node->next()) text += ", " + show(node);
  return text;
}

// Prefix form: leaves as written, (op left right), (op operand) for a sign, (function args...).
// An operand that unexpectedly carries a chain shows it in [ ].
std::string show(const ExpressionNode* node) {
  if (!node) return "<none>";
  const Token& t = node->token;
  std::ostringstream out;
  switch (t.kind) {
    case TokenKind::Identifier: out << t.text; break;
    case TokenKind::ModelVariable: out << '{' << t.text << '}'; break;
    case TokenKind::TextConstant: out << '"' << t.text << '"'; break;
    case TokenKind::IntegerConstant: out << t.intValue(); break;
    case TokenKind::RealConstant: out << t.realValue; break;
    case TokenKind::Combined: break;
    default: out << "?kind" << static_cast<int>(t.kind);
  }
  if (t.kind != TokenKind::Combined) return out.str();
  auto operand = [](const ExpressionNode* n) {
    return n && n->next() ? '[' + showChain(n) + ']' : show(n);
  };
  if (t.op == OperatorCode::FunctionCall) {
    out << '(' << kFunctionNames[static_cast<size_t>(t.code)];
    for (const ExpressionNode* arg = node->right(); arg; arg = arg->next()) out << ' ' << show(arg);
  } else {
    out << '(' << operatorSymbol(t.op);
    if (node->left()) out << ' ' << operand(node->left());
    out << ' ' << operand(node->right());
  }
  out << ')';
  return out.str();
}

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

std::string expectedReport(int code, int line) {
  std::ostringstream out;
  out << "Error: " << errorMessage(static_cast<ErrorCode>(code)) << "\nAt line: " << line << '\n';
  return out.str();
}

// The argument tree of the only statement of [source], in prefix form.
std::string treeOf(std::string_view source) {
  Compiled compiled = compileText(source);
  if (!compiled.program) return "failed: " + compiled.report;
  StatementRecord* record = compiled.program->first();
  if (!record || compiled.program->count() != 1) return "not one statement";
  const ExpressionTree* tree = record->arguments.at(0);
  if (!tree || record->arguments.count() != 1) return "not one tree";
  return showChain(tree->root);
}

struct GroupingCase {
  const char* source;
  const char* tree;
};

TEST(ExpressionParser, GroupsOperatorsByLevelAndFromTheLeft) {
  const GroupingCase cases[] = {
      {"x = a - b - c", "(- (- a b) c)"},
      {"x = a ^ b ^ c", "(^ (^ a b) c)"},
      {"x = a - b + c", "(- a (+ b c))"},   // + is a tighter level than -
      {"x = 1 - 2 + 3", "(- 1 (+ 2 3))"},
      {"x = a / b * c", "(/ a (* b c))"},   // * is a tighter level than /
      {"x = a * b / c", "(/ (* a b) c)"},
      {"x = a < b == c", "(< a (== b c))"},
      {"x = a || b && c", "(|| a (&& b c))"},
      {"x = a && b || c", "(|| (&& a b) c)"},
      {"x = a + b * c ^ d", "(+ a (* b (^ c d)))"},
      {"x = a eq b", "(== a b)"},
      {"x = (a + b) * c", "(* (+ a b) c)"},
      {"x = ((a))", "a"},
      {"x = {T1} + 1.5", "(+ {T1} 1.5)"},
      {"message(a > 0 and b != \"s\")", "(&& (> a 0) (!= b \"s\"))"},
  };
  for (const GroupingCase& c : cases) EXPECT_EQ(treeOf(c.source), c.tree) << c.source;
}

TEST(ExpressionParser, FunctionsAndSignsBindTighterThanInfix) {
  const GroupingCase cases[] = {
      {"x = sin x ^ 2", "(^ (sin x) 2)"},
      {"x = sin(x) + 1", "(+ (sin x) 1)"},
      {"x = sin(-x)", "(sin (- x))"},
      {"x = rand(0)", "(rand 0)"},
      {"x = abs \"t\"", "(abs \"t\")"},
      {"x = -2 ^ 2", "(^ (- 2) 2)"},
      {"x = -(a)", "(- a)"},
      {"x = a * -b", "(* a (- b))"},
      {"x = a ^ -b", "(^ a (- b))"},
      {"x = a - -b", "(- a (- b))"},
      {"x = a + + b", "(+ a (+ b))"},
      {"x = -sin x", "(- (sin x))"},
      {"x = (a, -b)", "a, (- b)"},
  };
  for (const GroupingCase& c : cases) EXPECT_EQ(treeOf(c.source), c.tree) << c.source;
}

TEST(ExpressionParser, CommaListsChainInSourceOrder) {
  const GroupingCase cases[] = {
      {"message(\"a\", b, 2)", "\"a\", b, 2"},
      {"x = a, b", "a, b"},
      {"x = atan2(y, x)", "(atan2 y x)"},
      {"message(atan2(y, x), z)", "(atan2 y x), z"},
      {"message(z, atan2(y, x) + 1)", "z, (+ (atan2 y x) 1)"},
      {"message((a, b))", "a, b"},
      {"x = hypot((a), (b))", "(hypot a b)"},
  };
  for (const GroupingCase& c : cases) EXPECT_EQ(treeOf(c.source), c.tree) << c.source;
}

struct ErrorCase {
  const char* source;
  int error;
};

TEST(ExpressionParser, RejectsMalformedExpressionsOnTheHeadLine) {
  const ErrorCase cases[] = {
      {"x = ()", 12},
      {"if (())", 12},
      {"message()", 12},
      {"x = rand()", 13},             // a function needs an argument
      {"if (rand())", 13},
      {"x = sin", 13},
      {"x = sin + 1", 13},
      {"x = sin -x", 13},
      {"x = sin cos", 13},            // the inner function would have no argument
      {"x = (sin)", 13},
      {"x = a b", 13},                // two operands without an operator
      {"x = a -", 13},
      {"x = -", 13},
      {"x = * a", 13},
      {"x = -\"t\"", 13},             // a text takes no sign
      {"x = - - a", 13},
      {"x = (a +) * b", 13},
      {"x = a,", 13},
      {"message(a,)", 13},
      {"message(a, , b)", 13},
      {"message(a, ,)", 13},          // a comma is not an argument
      {"message(,)", 13},
      {"x = (,)", 13},
      {"x = wait(1)", 13},            // a command word has no value
      {"x = sin wait", 13},
      {"message(1, get(x))", 13},
      {"message(atan2((a, b), c))", 13},  // a comma list inside a comma list
      {"message(c, (a, b))", 13},
      {"x = ((a, b), c)", 13},
  };
  for (const ErrorCase& c : cases) {
    // A continuation puts the statement's end on line 3; errors name the head's line, 2.
    std::string source = std::string("y = 0\n") + c.source + " \\\n\n";
    Compiled compiled = compileText(source);
    EXPECT_FALSE(compiled.program) << c.source;
    EXPECT_EQ(compiled.report, expectedReport(c.error, 2)) << c.source;
  }
}

// The tokens of [text], lexed as a statement's value.
std::vector<Token> tokensOf(std::string_view text) {
  std::vector<Token> tokens;
  Lexer lexer(text);
  for (LexResult result = lexer.next(); result.status == LexStatus::Token; result = lexer.next()) {
    tokens.push_back(result.token);
  }
  return tokens;
}

// The tree the work-list reduction makes of [tokens] ("error" when it rejects them).
std::string reducedTree(const std::vector<Token>& tokens, ExpressionPool& pool) {
  StablePool<ExpressionTree> trees;
  WorkList list;
  for (const Token& token : tokens) {
    ExpressionNode* node = pool.make(token);
    list.append(trees.make(node));
  }
  StatementRecord record;
  return buildExpressions(record, list, pool) ? showChain(record.arguments.at(0)->root) : "error";
}

// The direct builder must give exactly the reduction's tree wherever it gives one, and leave
// every other sequence (errors included) to the reduction. Random sequences over a small
// alphabet reach the corners: signs after signs, texts, lists in and out of functions, empty
// and unclosed brackets, command words.
TEST(ExpressionParser, DirectBuildMatchesTheReductionOrLeavesIt) {
  const char* const alphabet[] = {"a", "2", "1.5", "\"t\"", "{m}", "+", "-", "*", "/", "^", "==", "<",
                                  "and", "or", "(", "(", ")", ")", ",", "sin", "atan2", "rand", "wait"};
  std::mt19937 random(20);
  std::ostringstream sink;
  setReportStream(&sink);
  int direct = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int length = 1 + static_cast<int>(random() % 9);
    for (int i = 0; i < length; ++i) text += std::string(alphabet[random() % std::size(alphabet)]) + " ";
    const std::vector<Token> tokens = tokensOf(text);
    ExpressionPool pool;
    StatementRecord record;
    std::vector<ExpressionNode*> made;
    const bool built = buildExpressionsDirect(record, tokens, pool, made);
    const std::string expected = reducedTree(tokens, pool);  // also reuses what a bail gave back
    if (!built) {
      EXPECT_EQ(record.arguments.count(), 0) << text;
      continue;
    }
    ++direct;
    EXPECT_EQ(showChain(record.arguments.at(0)->root), expected) << text;
  }
  setReportStream(nullptr);
  EXPECT_TRUE(sink.str().find("Error") != std::string::npos);  // the reduction did see errors
  EXPECT_GT(direct, 500);  // and the direct builder took a fair share of the sequences
}

TEST(ExpressionParser, LongChainsStayLinear) {
  // 80,000 operators and 40,000 bracket groups in one statement, 20,000 arguments in another.
  std::string source = "x = 0";
  for (int i = 0; i < 20000; ++i) source += " + (a * -b)";
  for (int i = 0; i < 20000; ++i) source += " - sin(c)";
  source += "\nmessage(0";
  for (int i = 0; i < 20000; ++i) source += ", (d)";
  source += ")\n";
  Compiled compiled = compileText(source);
  ASSERT_TRUE(compiled.program) << compiled.report;
  const ExpressionNode* root = compiled.program->first()->arguments.at(0)->root;
  // x = 0 + (...) + ... - sin(c) - ...: the + level binds first, so the root is the first -.
  EXPECT_EQ(root->token.op, OperatorCode::Minus);
  int arguments = 0;
  for (const ExpressionNode* n = compiled.program->next()->arguments.at(0)->root; n; n = n->next()) ++arguments;
  EXPECT_EQ(arguments, 20001);
}

}  // namespace
}  // namespace zup
