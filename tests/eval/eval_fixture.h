// tests/eval/eval_fixture.h: a fake simulator link, compiled test expressions and the fixture.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "eval/eval_state.h"
#include "eval/evaluator.h"
#include "eval/model_link.h"
#include "eval/variable_access.h"
#include "lang/compiler.h"
#include "lang/diagnostics.h"
#include "lang/statement.h"

namespace zup::test {

inline std::string typeName(std::optional<ValueType> type) {
  if (!type) return "item";
  switch (*type) {
    case ValueType::TypeInteger: return "int";
    case ValueType::TypeReal: return "real";
    case ValueType::TypeString: return "text";
    default: return "unset";
  }
}

inline std::string modelIdText(std::string_view id) {
  std::string text;
  for (char c : id) text += c == '\0' ? '0' : c;
  return text;
}

// A simulator in memory. Reads and writes are journalled as "read MID name type" and
// "write MID name type value". A variable named in `failing` gives no reply; each read of a
// variable named in `counting` answers one more than the last.
class FakeLink : public ModelLink {
 public:
  std::map<std::string, Value> values;
  std::vector<std::string> failing;
  std::map<std::string, int32_t> counting;
  std::vector<std::string> journal;
  double time = 0.0;
  int32_t status = 0;
  int statusRequests = 0;

  std::optional<Value> readModelVariable(std::string_view name, std::string_view modelId,
                                         std::optional<ValueType> popType) override {
    journal.push_back("read " + modelIdText(modelId) + " " + std::string(name) + " " +
                      typeName(popType));
    std::string key(name);
    for (const std::string& f : failing)
      if (f == key) return std::nullopt;
    Value item;
    if (auto c = counting.find(key); c != counting.end()) {
      item = newInteger(++c->second);
    } else if (auto v = values.find(key); v != values.end()) {
      item = v->second;
    } else {
      return std::nullopt;
    }
    if (!popType) return item;
    switch (*popType) {
      case ValueType::TypeInteger: return newInteger(item.intValue);
      case ValueType::TypeReal: return newReal(item.realValue);
      case ValueType::TypeString: return newString(item.text);
      default: return std::nullopt;
    }
  }

  void writeModelVariable(std::string_view name, std::string_view modelId,
                          std::optional<ValueType> knownType, const Value& value) override {
    std::ostringstream out;
    out << "write " << modelIdText(modelId) << " " << name << " " << typeName(knownType) << " "
        << (value.type == ValueType::TypeString ? value.text : std::to_string(value.realValue));
    journal.push_back(out.str());
  }

  double modelTime() override { return time; }
  void requestStatus() override { ++statusRequests; }
  int32_t modelStatus() override { return status; }
};

// One compiled assignment "x = <expression>" whose right-hand side the tests evaluate.
struct CompiledExpression {
  std::unique_ptr<ProgramList> program;
  ExpressionTree* tree = nullptr;

  Value evaluate() {
    tree->moveCursorToRoot();
    return evaluateExpression(*tree);
  }
};

inline CompiledExpression compileExpression(const std::string& expression) {
  std::ostringstream errors;
  setReportStream(&errors);
  CompileOptions options;
  options.registerModelVariable = [](const Token& token) { registerModelVariable(token); };
  CompiledExpression compiled;
  compiled.program = compileProgram("x = " + expression + "\n", options);
  setReportStream(nullptr);
  EXPECT_TRUE(compiled.program) << expression << ": " << errors.str();
  if (compiled.program) compiled.tree = compiled.program->first()->arguments.at(0);
  return compiled;
}

// Compiles and evaluates one expression.
inline Value evaluateText(const std::string& expression) {
  CompiledExpression compiled = compileExpression(expression);
  if (!compiled.tree) return newZero();
  return compiled.evaluate();
}

inline Token identifier(const std::string& name) {
  Token token;
  token.kind = TokenKind::Identifier;
  token.text = name;
  return token;
}

inline Token modelVariable(const std::string& name) {
  Token token;
  token.kind = TokenKind::ModelVariable;
  token.text = name;
  return token;
}

inline void assignScript(const std::string& name, const Value& value) {
  assignVariable(identifier(name), value);
}

// Every test starts with an empty table and the fake link installed.
class EvalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetEvalState();
    setModelLink(&link);
  }
  void TearDown() override { resetEvalState(); }

  FakeLink link;
};

}  // namespace zup::test
