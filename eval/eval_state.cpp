// eval/eval_state.cpp: the one evaluation state record and its reset.
#include "eval/eval_state.h"

namespace zup {

namespace {
uint64_t nextEpoch = 1;
}  // namespace

EvalState::EvalState() : epoch(nextEpoch++) {}

void resetEvalState() { evalStateHolder = std::make_unique<EvalState>(); }

VariableTable& variableTable() { return evalState().table; }

}  // namespace zup
