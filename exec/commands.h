// exec/commands.h: command dispatch (message, wait, ramp and the rest) and the count of running ramps.
#pragma once

#include <cstdint>

#include "lang/expression.h"
#include "lang/program_list.h"
#include "lang/token.h"

namespace zup {

// Runs the command whose word is `head` (a Callable token) with the statement's argument list:
// every element of the list is evaluated, first to last, and the handler of the command word is
// called with the values (exec/command_handlers.h). The first element of an mramp takes the value
// last stored in its model variable's record, without a request; an mramp whose first element is
// not a model variable does nothing at all. A function name as head does nothing.
void dispatchCommand(const Token& head, StatementArguments& arguments);

// currentCommand() (exec/command_handlers.h) gives the head of the command dispatched last; the
// token belongs to the compiled program, which outlives every command.

// Forgets the current command (tests).
void resetCommandState();

// Ramps in progress. The liveness check keeps the process alive while this is above 0.
// Defined with the ramps (exec/ramp.cpp).
int32_t activeRamps();

}  // namespace zup
