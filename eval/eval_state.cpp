// eval/eval_state.cpp: the one evaluation state record and its reset.
#include "eval/eval_state.h"

namespace zup {

void resetEvalState() { evalStateHolder() = std::make_unique<EvalState>(); }

VariableTable& variableTable() { return evalState().table; }

}  // namespace zup
