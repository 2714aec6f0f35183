// app/startup.cpp: start-up from the argument vector to the compile verdict or the hand-over to the run.
#include "app/startup.h"

#include <iostream>
#include <utility>

#include "app/parse_status.h"
#include "app/run_start.h"
#include "convert/command_file.h"
#include "eval/variable_access.h"
#include "lang/compiler.h"
#include "platform/bus_options.h"
#include "platform/files.h"
#include "platform/process.h"

namespace zup {
namespace {

constexpr std::string_view kUsageLine =
    "zup -instance vornex:NN -host host -mid XXX -parse -persist n source_name";
constexpr std::string_view kInstanceLinkPrefix = "kovo:";
constexpr int kExitPauseSeconds = 5;

enum class Option { Parse, Mid, Persist, Log, NotifyParseStatus, NoOperatorLink, Instance };

struct OptionName {
  std::string_view name;
  Option option;
  bool takesValue;  // the next argument is its value (it is still compared with the names itself)
};

// ORDER OPTIONS: the order in which an argument is compared with the names.
constexpr OptionName kOptions[] = {
    {"-parse", Option::Parse, false},     {"-mid", Option::Mid, true},
    {"-persist", Option::Persist, true},  {"-log", Option::Log, true},
    {"-npstatus", Option::NotifyParseStatus, false}, {"-nomm", Option::NoOperatorLink, false},
    {"-instance", Option::Instance, true},
};

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

const OptionName* findOption(std::string_view argument) {
  for (const OptionName& entry : kOptions) {
    if (equalsNoCase(argument, entry.name)) return &entry;
  }
  return nullptr;
}

// The first three characters of `value`; a shorter value leaves zeros in the places after it.
ModelId modelIdFrom(std::string_view value) {
  ModelId id = {'\0', '\0', '\0', '\0'};
  for (size_t i = 0; i < 3 && i < value.size(); ++i) id[i] = value[i];
  return id;
}

void applyOption(Option option, const std::string& value, StartupSettings& settings) {
  switch (option) {
    case Option::Parse: settings.parseOnly = true; break;
    case Option::Mid: settings.defaultModelId = modelIdFrom(value); break;
    case Option::Persist: break;  // read for compatibility; it changes nothing
    case Option::Log: settings.logFileName = value; break;
    case Option::NotifyParseStatus: settings.notifyParseStatus = true; break;
    case Option::NoOperatorLink: settings.operatorLink = false; break;
    case Option::Instance:
      if (equalsNoCase(std::string_view(value).substr(0, kInstanceLinkPrefix.size()), kInstanceLinkPrefix)) {
        settings.instanceLink = true;
      }
      break;
  }
}

// Writes the compile verdict, reports it when asked to, pauses, and gives the exit code.
int endAfterCompilation(bool succeeded) {
  const AppState& app = appState();
  std::cout << (succeeded ? "Compilation phase successful." : "Compilation phase failed.") << std::endl;
  if (app.settings.notifyParseStatus) sendParseStatus(succeeded, app.sourceName);
  sleep(kExitPauseSeconds);
  return succeeded ? 0 : 1;
}

// Every argument followed by one blank, then a line end.
void echoArguments(const std::vector<std::string>& args) {
  for (const std::string& arg : args) std::cout << arg << ' ';
  std::cout << std::endl;
}

// Converts a legacy command file named last in `args` and makes its script the source.
bool convertIfCommandFile(std::vector<std::string>& args) {
  std::string& sourceName = args.back();
  if (!isCommandFileName(sourceName)) return true;
  if (!convertCommandFile(sourceName)) return false;
  sourceName.replace(sourceName.size() - 4, 4, ".zup");
  return true;
}

}  // namespace

void printUsage() { std::cout << kUsageLine << std::endl; }

std::optional<StartupSettings> readOptions(const std::vector<std::string>& args) {
  StartupSettings settings;
  for (size_t i = 1; i < args.size(); ++i) {
    const OptionName* entry = findOption(args[i]);
    if (entry == nullptr) continue;
    const bool hasValue = i + 1 < args.size();
    if (entry->takesValue && !hasValue) return std::nullopt;
    applyOption(entry->option, hasValue ? args[i + 1] : std::string(), settings);
  }
  return settings;
}

bool isCommandFileName(std::string_view name) { return name.size() > 4 && name.ends_with(".zuf"); }

int startUp(std::vector<std::string> args) {
  if (args.size() <= 1) {
    printUsage();
    return 1;
  }
  const std::optional<StartupSettings> settings = readOptions(args);
  if (!settings) {
    printUsage();
    return 1;
  }
  if (const std::optional<std::string> problem = hostOptionProblem(args)) {
    std::cerr << "zup: " << *problem << std::endl;
    return 1;
  }
  AppState& app = appState();
  app.settings = *settings;
  app.args = std::move(args);
  if (!convertIfCommandFile(app.args)) return 1;
  app.sourceName = app.args.back();

  std::optional<std::string> text = readWholeFile(app.sourceName);
  if (!text) {
    std::cerr << "Cannot open " << app.sourceName << std::endl;
    return 1;
  }
  app.sourceText = std::move(*text);
  app.appPort = std::make_unique<zelqMsgPort>(app.args, kClassZup, 1, 0, 1);

  CompileOptions options;
  options.registerModelVariable = [](const Token& token) { registerModelVariable(token); };
  const std::unique_ptr<ProgramList> program = compileProgram(app.sourceText, options);
  if (!program) return endAfterCompilation(false);
  if (app.settings.parseOnly) return endAfterCompilation(true);
  echoArguments(app.args);
  return startRun(std::move(*program), app.sourceText);
}

}  // namespace zup
