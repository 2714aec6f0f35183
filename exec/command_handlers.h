// exec/command_handlers.h: the command handlers that dispatchCommand calls, one per command word.
#pragma once

#include <vector>

#include "eval/value.h"
#include "lang/expression.h"
#include "lang/program_list.h"
#include "lang/token.h"

namespace zup {

// A handler gets the argument values in argument order and the statement's argument list; it
// reads the token of an element where it needs the argument's form (element 1 is the tree's
// root, element 2 the root's next, and so on). A handler whose arguments do not fit does nothing.
using CommandArguments = StatementArguments;
using CommandHandler = void (*)(std::vector<Value>& values, CommandArguments& arguments);

// The head token of the command statement being dispatched; set before each handler runs and
// kept afterwards (a ramp takes its line number from it).
const Token* currentCommand();

// Text and programs: exec/message_commands.cpp.
void commandMessage(std::vector<Value>& values, CommandArguments& arguments);
void commandGet(std::vector<Value>& values, CommandArguments& arguments);
void commandSend(std::vector<Value>& values, CommandArguments& arguments);
void commandConsole(std::vector<Value>& values, CommandArguments& arguments);
void commandExecute(std::vector<Value>& values, CommandArguments& arguments);
void commandObtain(std::vector<Value>& values, CommandArguments& arguments);
void commandKill(std::vector<Value>& values, CommandArguments& arguments);
void commandAction(std::vector<Value>& values, CommandArguments& arguments);

// Waiting and model variables over time: exec/wait.cpp and exec/ramp.cpp.
void commandWait(std::vector<Value>& values, CommandArguments& arguments);
void commandRamp(std::vector<Value>& values, CommandArguments& arguments);  // ramp and mramp
void commandSync(std::vector<Value>& values, CommandArguments& arguments);

}  // namespace zup
