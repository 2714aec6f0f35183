// eval/eval_state.h: the process-wide state of values and evaluation, in one record.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "eval/expression_code.h"
#include "eval/variable_table.h"

namespace zup {

class ModelLink;
struct Token;

// Remembers which record a leaf token resolved to, so that a loop does not hash its variable
// names on every pass. Direct-mapped by the token's address; an entry counts only while the
// record's name still matches the token's text, so a stale entry is just a miss.
struct LeafCacheEntry {
  const Token* token = nullptr;
  VariableRecord* record = nullptr;
};
inline constexpr size_t kLeafCacheSize = 512;  // a power of two

struct EvalState {
  EvalState();
  VariableTable table;              // the one table of script and model variables
  uint64_t epoch;                   // differs between states: bindings to this table's records carry it
  SlotStack slots;                  // values of the evaluations under way
  ModelLink* link = nullptr;        // not owned; nullptr means "no simulator"
  // Records whose cachedGeneration equals this hold a value fetched for the evaluation under
  // way. Every evaluation ends by moving to the next generation, which unmarks them all at once.
  uint64_t cacheGeneration = 1;
  bool fetchFailed = false;          // the last evaluation's prefetch missed some model variable
  uint32_t randState = 1;            // state of rand's generator; the same start in every run
  std::array<char, 3> defaultModelId{' ', ' ', ' '};  // model of names without a prefix
  std::array<LeafCacheEntry, kLeafCacheSize> leafCache{};
};

// The holder of the one record; resetEvalState replaces what it holds. A namespace-scope variable
// rather than a function-local static: every statement reaches the state, and reading it then
// costs no initialisation guard.
inline std::unique_ptr<EvalState> evalStateHolder = std::make_unique<EvalState>();

inline EvalState& evalState() { return *evalStateHolder; }

// Drops every variable and returns the state to its start (tests).
void resetEvalState();

}  // namespace zup
