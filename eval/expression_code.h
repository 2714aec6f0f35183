// eval/expression_code.h: expression trees flattened into postfix steps, and the stack the steps run on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "eval/value.h"
#include "eval/variable_table.h"
#include "lang/expression.h"

namespace zup {

// What one step does. Leaves push one value, a sign replaces the top, an operator or a
// two-argument call replaces the top two with one.
enum class StepKind : uint8_t {
  Integer,   // integer constant
  Real,      // real constant
  Text,      // text constant; its number is read once, when the step is made
  Zero,      // a missing operand (never built by the parser): the zero value
  Script,    // identifier: the record of its name, bound once found
  Time,      // the bare word time, any letter case
  Status,    // the bare word status, any letter case: a waiting status request first
  Model,     // model variable without a substitution: its record while cached, else a read
  Leaf,      // any other leaf (a substituted model variable name): leafValue each time
  Sign,      // unary + or -
  Binary,    // an infix operator
  Call1,     // built-in function with one argument evaluated
  Call2,     // built-in function with two arguments evaluated
};

// One step. Records never move while their table lives, so a bound record stays valid until
// the evaluation state is reset (ExpressionCode::epoch tells).
struct Step {
  StepKind kind = StepKind::Zero;
  bool wantsText = false;              // leaves: the text is needed (root, = and <>, getenv)
  OperatorCode op = OperatorCode::None;  // Sign, Binary
  int16_t function = 0;                // Call1, Call2: the FunctionCode
  int32_t intValue = 0;                // Integer, Text: the integer view
  double realValue = 0.0;              // Integer, Real, Text: the real view
  const Token* token = nullptr;        // leaves
  VariableRecord* record = nullptr;    // Script, Model: the bound record, none until found
};

// The steps of one subtree in evaluation order (left operand, right operand, operator) and the
// most values they hold at once.
struct StepProgram {
  std::vector<Step> steps;
  size_t depth = 0;
};

// A model variable that the prefetch reads, with its bound record.
struct Fetch {
  const Token* token = nullptr;
  VariableRecord* record = nullptr;
};

// All that the evaluator keeps of one tree: the prefetch list (model variables reached from the
// root through left and right, in post-order), the steps of the root and of each other subtree
// evaluated at the cursor (the elements of a command's argument list), and the record an
// assignment of the tree's value goes to.
struct ExpressionCode : TreeCode {
  uint64_t epoch = 0;  // the evaluation state whose records the bindings point into
  std::vector<Fetch> fetches;
  StepProgram root;
  std::vector<std::pair<const ExpressionNode*, std::unique_ptr<StepProgram>>> elements;
  const Token* targetToken = nullptr;  // the assignment target `target` was bound for
  VariableRecord* target = nullptr;      // the record of a plain identifier target

  // Forgets every binding (the records they named are gone).
  void unbind();
};

// The code of `tree`, made at its first use; bindings from an earlier evaluation state are
// dropped first.
ExpressionCode& codeOf(ExpressionTree& tree);

// The steps of the subtree at `node` (not none). Iterative: trees of any depth.
StepProgram compileSteps(const ExpressionNode* node);

// The model variable leaves reached from `root` through left and right, in post-order.
std::vector<Fetch> collectFetches(const ExpressionNode* root);

// The values of running evaluations. An evaluation takes a frame of as many slots as its steps
// need; the frame stays put while evaluations nested inside it (a waiting read dispatches events
// that may evaluate) take frames above it. Slots keep their text buffers, so a text read into a
// slot allocates only the first time.
class SlotStack {
 public:
  struct Frame {
    Value* slots = nullptr;
    size_t block = 0;
    size_t previousUsed = 0;
  };
  Frame acquire(size_t depth);
  void release(const Frame& frame);

 private:
  struct Block {
    std::unique_ptr<Value[]> slots;
    size_t size = 0;
    size_t used = 0;
  };
  std::vector<Block> blocks_;
  size_t current_ = 0;
};

}  // namespace zup
