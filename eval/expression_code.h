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

// What a step of a numeric program does on doubles: one dispatch per step.
enum class NumericKind : uint8_t {
  Constant,  // Integer, Real, Text: the real view made with the step
  Script,    // the bound record's real view
  Leaf,      // any other leaf, through its full step
  Add,
  Subtract,
  Multiply,
  Divide,
  Power,
  Less,
  LessEqual,
  Greater,
  GreaterEqual,
  And,
  Or,
  Unknown,   // an operator code no level has: 0.0
  Call1,
  Call2,
};

// One step. Records never move while their table lives, so a bound record stays valid until
// the evaluation state is reset (ExpressionCode::epoch tells).
struct Step {
  StepKind kind = StepKind::Zero;
  bool wantsText = false;              // leaves: the text is needed (root, = and <>, getenv)
  NumericKind numeric = NumericKind::Leaf;  // the step in a numeric program
  OperatorCode op = OperatorCode::None;  // Sign, Binary
  int16_t function = 0;                // Call1, Call2: the FunctionCode
  int32_t intValue = 0;                // Integer, Text: the integer view
  double realValue = 0.0;              // Integer, Real, Text: the real view
  const Token* token = nullptr;        // leaves
  SharedText text;                     // Text: the constant, shared by the values made of it
  VariableRecord* record = nullptr;    // Script, Model: the bound record, none until found
};

// The steps of one subtree in evaluation order (left operand, right operand, operator) and the
// most values they hold at once. A numeric program uses only the real views of its leaves (no
// sign, = or <>, getenv, and an operator or call at the top) and can run on plain doubles.
// A program of one leaf that never waits (a constant or a script variable), or of two such
// leaves under = or <>, is read in place: no slot, no text copied.
enum class ProgramShape : uint8_t {
  General,
  Numeric,
  Leaf,
  LeafEquality,
};

struct StepProgram {
  std::vector<Step> steps;
  size_t depth = 0;
  ProgramShape shape = ProgramShape::General;
};

// A model variable that the prefetch reads, with its bound record.
struct Fetch {
  const Token* token = nullptr;
  VariableRecord* record = nullptr;
};

// Whether a tree's root runs on the evaluator's quick path: nothing to fetch, a Leaf, LeafEquality
// or Numeric program whose leaves are constants or bound script variables, so an evaluation
// reads records in place and can neither wait nor look a name up. Unknown is checked again at
// the next evaluation (a script variable may be bound by then); Never is final for this state.
// A quick program is settled into the form its evaluations take, so that they test nothing else.
enum class QuickState : uint8_t {
  Unknown,
  Never,
  Leaf,         // one leaf
  Equality,     // two leaves under = or <>
  Binary,       // a op b: two leaves under an infix operator
  Call1,        // f(a): one leaf under a built-in function of one argument
  CallBinary,   // f(a) op b
  BinaryLeft,   // (a op b) op c
  BinaryRight,  // a op (b op c)
  Numeric,      // any other numeric program
};

inline bool isQuick(QuickState state) { return state >= QuickState::Leaf; }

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
  bool plainTarget = false;              // the target is an identifier without a substitution
  QuickState quick = QuickState::Unknown;  // whether evaluations of the root take the quick path

  // Forgets every binding (the records they named are gone).
  void unbind();
};

// The code of `tree`, made at its first use; bindings from an earlier evaluation state are
// dropped first. (The evaluator checks first whether the code is ready as it is.)
ExpressionCode& prepareCode(ExpressionTree& tree);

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
  SlotStack();

  // A frame, and where the stack stood before it when it opened a new block.
  struct Frame {
    Value* slots = nullptr;
    bool opened = false;       // taken from a block of its own
    size_t previousBlock = 0;
    Value* previousTop = nullptr;
    size_t previousFree = 0;
  };

  Frame acquire(size_t depth) {
    if (depth > free_) return acquireInNextBlock(depth);
    Frame frame;
    frame.slots = top_;
    top_ += depth;
    free_ -= depth;
    return frame;
  }

  void release(const Frame& frame) {
    if (frame.opened) {
      current_ = frame.previousBlock;
      top_ = frame.previousTop;
      free_ = frame.previousFree;
      return;
    }
    free_ += static_cast<size_t>(top_ - frame.slots);
    top_ = frame.slots;
  }

 private:
  struct Block {
    std::unique_ptr<Value[]> slots;
    size_t size = 0;
  };

  Frame acquireInNextBlock(size_t depth);

  std::vector<Block> blocks_;  // the blocks after current_ are unused
  size_t current_ = 0;         // the block frames are taken from
  Value* top_ = nullptr;       // the first free slot of the current block
  size_t free_ = 0;            // free slots from top_ to the end of the current block
};

}  // namespace zup
