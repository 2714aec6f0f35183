// bench/eval_bench.cpp: cost of one expression evaluation and one assignment, with few and many model variables.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "eval/eval_state.h"
#include "eval/evaluator.h"
#include "eval/variable_access.h"
#include "lang/compiler.h"
#include "lang/statement.h"

namespace zup {
namespace {

// A fresh table with `models` registered model variables (names in ascending order, so the tree
// is one deep chain) and the script variables x = 2.5, y = 1 and s = "abc".
void prepareTable(int models) {
  resetEvalState();
  for (int i = 0; i < models; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "M%05d", i);
    Token token;
    token.kind = TokenKind::ModelVariable;
    token.text = name;
    registerModelVariable(token);
  }
  Token x;
  x.text = "x";
  assignVariable(x, newReal(2.5));
  Token y;
  y.text = "y";
  assignVariable(y, newInteger(1));
  Token s;
  s.text = "s";
  assignVariable(s, newString("abc"));
}

std::unique_ptr<ProgramList> compile(const std::string& source) {
  CompileOptions options;
  auto program = compileProgram(source, options);
  if (!program) std::abort();
  return program;
}

void BM_EvaluateExpression(benchmark::State& state) {
  prepareTable(static_cast<int>(state.range(0)));
  auto program = compile("z = x * 2 + sin(y) > 3 && s == \"abc\"\n");
  ExpressionTree& tree = *program->first()->arguments.at(0);
  for (auto _ : state) {
    tree.moveCursorToRoot();
    Value v = evaluateExpression(tree);
    benchmark::DoNotOptimize(v.intValue);
  }
  resetEvalState();
}
BENCHMARK(BM_EvaluateExpression)->Arg(10)->Arg(10000);

void BM_AssignmentStatement(benchmark::State& state) {
  prepareTable(static_cast<int>(state.range(0)));
  auto program = compile("x = x + 1\n");
  StatementRecord& record = *program->first();
  ExpressionTree& tree = *record.arguments.at(0);
  for (auto _ : state) {
    tree.moveCursorToRoot();
    assignVariable(record.head, evaluateExpression(tree));
  }
  resetEvalState();
}
BENCHMARK(BM_AssignmentStatement)->Arg(10)->Arg(10000);

}  // namespace
}  // namespace zup

BENCHMARK_MAIN();
