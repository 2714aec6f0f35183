// exec/commands.cpp: command dispatch: the arguments evaluated in order, then the handler of the command word.
#include "exec/commands.h"

#include <array>
#include <vector>

#include "eval/evaluator.h"
#include "eval/value.h"
#include "eval/variable_access.h"
#include "exec/command_handlers.h"

namespace zup {
namespace {

// ORDER COMMANDS: one handler per command word; mramp shares ramp's.
constexpr std::array<CommandHandler, kCommandWords.size()> kHandlers = {
    commandMessage, commandGet,     commandWait,   commandRamp, commandSend,   commandConsole,
    commandExecute, commandObtain,  commandKill,   commandRamp, commandAction, commandSync};

// What dispatch keeps between commands.
struct CommandState {
  const Token* currentCommand = nullptr;  // head of the last dispatched command; owned by the program
};

CommandState& commandState() {
  static CommandState state;
  return state;
}

// The value of one element of the argument list, whose node is `tree`'s cursor.
Value elementValue(ExpressionTree& tree, bool storedFirst) {
  if (storedFirst) return storedModelValue(tree.cursor()->token);
  return evaluateExpression(tree);
}

// Evaluates the elements of the argument list in order into `values`. False (nothing evaluated)
// for an mramp whose first element is not a model variable.
bool evaluateArguments(const Token& head, StatementArguments& arguments, std::vector<Value>& values) {
  ExpressionTree* tree = arguments.at(0);
  if (tree == nullptr || tree->root == nullptr) return true;
  const bool mramp = head.code == static_cast<int32_t>(CommandCode::MRamp);
  if (mramp && tree->root->token.kind != TokenKind::ModelVariable) return false;
  // The evaluator moves the cursor about inside an element, so the walk keeps its own place.
  for (ExpressionNode* element = tree->root; element != nullptr; element = element->next()) {
    tree->setCursor(element);
    values.push_back(elementValue(*tree, mramp && element == tree->root));
  }
  return true;
}

}  // namespace

void dispatchCommand(const Token& head, StatementArguments& arguments) {
  if (!head.isCommand() || head.code < 0 || head.code >= static_cast<int32_t>(kHandlers.size())) return;
  std::vector<Value> values;
  if (!evaluateArguments(head, arguments, values)) return;
  commandState().currentCommand = &head;
  kHandlers[static_cast<size_t>(head.code)](values, arguments);
}

const Token* currentCommand() { return commandState().currentCommand; }

void resetCommandState() { commandState() = CommandState{}; }

}  // namespace zup
