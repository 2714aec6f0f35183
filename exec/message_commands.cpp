// exec/message_commands.cpp: the commands of text and programs: message, action, send, obtain, get, console, execute, kill.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eval/model_link.h"
#include "eval/model_name.h"
#include "eval/value.h"
#include "eval/variable_access.h"
#include "exec/command_handlers.h"
#include "exec/operator_link.h"
#include "exec/run_state.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/event_loop.h"
#include "platform/msg_port.h"
#include "platform/number_text.h"
#include "platform/process.h"

namespace zup {
namespace {


// The message buffer holds 512 characters with the terminator: a text is at most 511 long.
constexpr size_t kMessageBufferSize = 512;
constexpr size_t kMessageTextLimit = kMessageBufferSize - 1;

constexpr size_t kInputLineLimit = 255;  // characters one get takes from a line
constexpr size_t kTitleLimit = 255;      // characters of the console title
constexpr std::string_view kConsoleBanner = "ZUP command interpreter Version 2: ";

// A text that takes what fits into `limit` characters and drops the rest.
class BoundedText {
 public:
  explicit BoundedText(size_t limit) : limit_(limit) {}
  void append(std::string_view piece) {
    text_.append(piece.substr(0, limit_ - text_.size()));
  }
  const std::string& text() const { return text_; }

 private:
  size_t limit_;
  std::string text_;
};

// The token of element `index` (from 1) of the argument list: 1 is the root, 2 the root's next.
const Token* elementToken(CommandArguments& arguments, int index) {
  ExpressionTree* tree = arguments.at(0);
  ExpressionNode* node = tree != nullptr ? tree->root : nullptr;
  for (int i = 1; node != nullptr && i < index; ++i) node = node->next();
  return node != nullptr ? &node->token : nullptr;
}

bool elementIs(CommandArguments& arguments, int index, TokenKind kind) {
  const Token* token = elementToken(arguments, index);
  return token != nullptr && token->kind == kind;
}

bool isString(const Value& value) { return value.type == ValueType::TypeString; }

// The values, one blank between two, and a line end; cut to what the message buffer holds.
std::string messageText(const std::vector<Value>& values) {
  const int precision = messagePrecision();
  BoundedText text(kMessageTextLimit);
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text.append(" ");
    const Value& value = values[i];
    switch (value.type) {
      case ValueType::TypeInteger: text.append(std::to_string(value.intValue)); break;
      case ValueType::TypeReal: text.append(realText(value.realValue, precision)); break;
      case ValueType::TypeString: text.append(value.text); break;
      case ValueType::TypeUnset: break;  // adds nothing but its blank
    }
  }
  text.append("\n");
  return text.text();
}

// The values from `first` on as the items of a named message: a string after its "<name>"
// substitutions, everything else as it is.
std::vector<Value> messageItems(const std::vector<Value>& values, size_t first) {
  std::vector<Value> items;
  for (size_t i = first; i < values.size(); ++i) {
    items.push_back(values[i].type == ValueType::TypeString ? newString(expandName(values[i].text)) : values[i]);
  }
  return items;
}

// One line of standard input without its line end, at most kInputLineLimit characters; "" at the
// end of the input. The line end after the text is taken too. A longer line leaves its rest,
// whole, for the next read.
std::string readInputLine() {
  std::string text;
  for (;;) {
    const int c = std::fgetc(stdin);
    if (c == EOF || c == '\n') return text;
    text.push_back(static_cast<char>(c));
    if (text.size() == kInputLineLimit) break;
  }
  const int after = std::fgetc(stdin);
  if (after != EOF && after != '\n') std::ungetc(after, stdin);
  return text;
}

// Execute ---

// The argument vector of a run started by execute: this run's kept arguments without its
// source name, then `mid` as the value of -mid when given, then the new source name.
std::vector<std::string> executeArguments(const std::string& source, const std::optional<std::string>& mid) {
  std::vector<std::string> args = execState().args;
  if (!args.empty()) args.pop_back();
  if (args.empty()) args.push_back("zup");
  if (mid) {
    bool replaced = false;
    for (size_t i = 1; i < args.size(); ++i) {
      if (strcasecmp(args[i].c_str(), "-mid") != 0) continue;
      if (i + 1 < args.size()) {
        args[i + 1] = *mid;
      } else {
        args.push_back(*mid);
      }
      replaced = true;
      ++i;
    }
    if (!replaced) {
      args.push_back("-mid");
      args.push_back(*mid);
    }
  }
  args.push_back(source);
  return args;
}

// VORNEX_BIN's zup when that is set, else argument 0 (found on the PATH).
std::string executeProgram(const std::vector<std::string>& args) {
  const char* bin = std::getenv("VORNEX_BIN");
  if (bin != nullptr && *bin != '\0') return std::string(bin) + "/zup";
  return args.front();
}

// An argument as the command-line split reads it back: in double quotes when it is empty or
// holds a blank or a tab.
std::string quoted(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t") == std::string::npos) return arg;
  return "\"" + arg + "\"";
}

// The command line of exec_nowait, or nothing when an argument holds a double quote: the split
// has no way to pass one through unchanged.
std::optional<std::string> executeCommandLine(const std::string& program, const std::vector<std::string>& args) {
  if (program.find('"') != std::string::npos) return std::nullopt;
  std::string line = quoted(program);
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i].find('"') != std::string::npos) return std::nullopt;
    line += ' ';
    line += quoted(args[i]);
  }
  return line;
}

// A run that execute could not start is a failure the user must see: the program, where it was
// looked for, and why.
void reportNotStarted(const std::string& program, const std::string& source, int failure) {
  std::cerr << "zup: execute: cannot start " << program;
  if (program.find('/') == std::string::npos) std::cerr << " (looked up on the PATH; VORNEX_BIN is not set)";
  std::cerr << " for " << source << ": " << std::strerror(failure) << std::endl;
}

}  // namespace

void commandMessage(std::vector<Value>& values, CommandArguments& /*arguments*/) {
  const std::string text = messageText(values);
  OperatorLink& link = operatorLink();
  if (vyxConsoleIsOpen()) {
    vyxConsoleWrite(text);  // a failure is reported there and decides the exit code
  } else if (link.instanceConnected()) {
    link.instanceMessage(text);
  } else {
    std::cout << text << std::flush;
  }
  link.message(text);
  writeLog(text);
}

void commandAction(std::vector<Value>& values, CommandArguments& /*arguments*/) {
  OperatorLink& link = operatorLink();
  if (!link.instanceConnected() || values.size() != 1 || !isString(values[0])) return;
  link.action(values[0].text);
}

void commandSend(std::vector<Value>& values, CommandArguments& arguments) {
  if (values.empty() || !elementIs(arguments, 1, TokenKind::Identifier)) return;
  const int opcode = zelqFindNameOpcode(elementToken(arguments, 1)->text);
  if (opcode == 0) return;
  modelLink().sendMessage(opcode, defaultModelId(), messageItems(values, 1));
}

void commandObtain(std::vector<Value>& values, CommandArguments& arguments) {
  if (values.size() < 2 || !elementIs(arguments, 1, TokenKind::Identifier) ||
      !elementIs(arguments, 2, TokenKind::Identifier)) {
    return;
  }
  const int opcode = zelqFindNameOpcode(elementToken(arguments, 2)->text);
  if (opcode == 0) return;
  const std::optional<Value> value = modelLink().requestMessage(opcode, defaultModelId(), messageItems(values, 2));
  if (value) assignVariable(*elementToken(arguments, 1), *value);
}

void commandGet(std::vector<Value>& values, CommandArguments& arguments) {
  if (values.size() != 1) return;
  const Token* target = elementToken(arguments, 1);
  if (target == nullptr || (target->kind != TokenKind::Identifier && target->kind != TokenKind::ModelVariable)) return;
  assignVariable(*target, newString(readInputLine()));
}

void commandConsole(std::vector<Value>& /*values*/, CommandArguments& /*arguments*/) {
  if (vyxConsoleIsOpen()) return;
  const std::vector<std::string>& args = execState().args;
  std::string title(kConsoleBanner);
  if (!args.empty()) title += args.back();
  if (title.size() > kTitleLimit) title.resize(kTitleLimit);
  vyxCreateConsole(title);
}

// execute(source), execute(source, name) and execute(source, name, mid): another run of zup on
// `source` with this run's options; with three values the new run gets `mid` as its -mid value.
// `name` must be a bare name; its value is not used.
void commandExecute(std::vector<Value>& values, CommandArguments& arguments) {
  if (values.empty() || values.size() > 3 || !isString(values[0])) return;
  if (values.size() >= 2 && !elementIs(arguments, 2, TokenKind::Identifier)) return;
  if (values.size() == 3 && !isString(values[2])) return;
  std::optional<std::string> mid;
  if (values.size() == 3) mid = values[2].text;

  const std::vector<std::string> args = executeArguments(values[0].text.str(), mid);
  const std::string program = executeProgram(args);
  const std::optional<std::string> line = executeCommandLine(program, args);
  if (!line) {
    std::cerr << "zup: execute: an argument holds a double quote, nothing started: " << values[0].text << std::endl;
    return;
  }
  int failure = 0;
  if (exec_nowait(*line, &failure) == 0) {
    reportNotStarted(program, values[0].text.str(), failure);
    execState().startFailed = true;  // the run goes on, but does not end as a success
  }
}

void commandKill(std::vector<Value>& values, CommandArguments& /*arguments*/) {
  if (values.size() != 1 || values[0].type != ValueType::TypeInteger) return;
  std::cout << "Option not implemented on NT yet\n" << std::flush;
}

}  // namespace zup
