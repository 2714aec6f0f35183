// app/startup.cpp: start-up from the argument vector to the compile verdict or the hand-over to the run.
#include "app/startup.h"

#include <charconv>
#include <filesystem>
#include <iostream>
#include <utility>

#include "app/help.h"
#include "app/model_check.h"
#include "app/parse_status.h"
#include "app/run_loop.h"
#include "app/run_start.h"
#include "convert/command_file.h"
#include "eval/variable_access.h"
#include "lang/compiler.h"
#include "lang/diagnostics.h"
#include "lang/error_hints.h"
#include "platform/bus_options.h"
#include "platform/files.h"
#include "lang/warnings.h"
#include "platform/process.h"

namespace zup {
namespace {

constexpr std::string_view kUsageLine =
    "zup -instance vornex:NN -host host -mid XXX -parse -persist n source_name";
constexpr std::string_view kInstanceLinkPrefix = "kovo:";

enum class Option {
  Parse, Mid, Persist, Log, NotifyParseStatus, NoOperatorLink, Instance, Resume, Warn, Check, Strict
};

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
    {"-instance", Option::Instance, true},    {"-resume", Option::Resume, true},
    {"-warn", Option::Warn, false},
    {"-check", Option::Check, false},
    {"-strict", Option::Strict, false},
};

constexpr double kLongestResumeSeconds = 86400.0;

// A -resume value: a number of seconds from 0 to a day.
std::optional<double> resumeSecondsFrom(const std::string& value) {
  double seconds = 0.0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (value.empty() || error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  if (!(seconds >= 0.0 && seconds <= kLongestResumeSeconds)) return std::nullopt;
  return seconds;
}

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

// Gives false for a value the option cannot take.
bool applyOption(Option option, const std::string& value, StartupSettings& settings) {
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
    case Option::Resume:
      settings.resumeSeconds = resumeSecondsFrom(value);
      return settings.resumeSeconds.has_value();
    case Option::Warn: settings.warn = true; break;
    case Option::Check: settings.check = true; break;
    case Option::Strict: settings.strict = true; break;
  }
  return true;
}

// Writes the compile verdict, reports it when asked to, pauses, and gives the exit code.
int endAfterCompilation(bool succeeded) {
  const AppState& app = appState();
  std::cout << (succeeded ? "Compilation phase successful." : "Compilation phase failed.") << std::endl;
  if (app.settings.notifyParseStatus) sendParseStatus(succeeded, app.sourceName);
  pauseBeforeExit();
  return succeeded ? 0 : 1;
}

// The script `name`, opened and its first block read; none when it cannot be opened or read.
std::optional<SourceText> openSource(const std::string& name) {
  std::optional<ReadableFile> opened = openForReading(name);
  if (!opened) return std::nullopt;
  SourceText source(opened->file.release(), opened->regularBytes);
  source.more();
  if (source.failed()) return std::nullopt;
  return source;
}

// The compile error once more, as "FILE:LINE: error: MESSAGE" on standard error, with a hint
// when a common slip on that line explains it. The hint looks at the text after the error too: of
// a regular file a little more is read; a pipe or a device is left as it is, since its next read
// may never come.
void reportErrorAtLine(SourceText& source, const std::string& name) {
  const std::optional<LastError> error = lastError();
  if (!error) return;
  std::cerr << name << ':' << error->line << ": error: " << error->message << '\n';
  std::error_code ignored;
  if (std::filesystem::is_regular_file(name, ignored)) {
    constexpr int kBlocksForHint = 16;
    int blocks = 0;
    while (blocks++ < kBlocksForHint && source.more()) continue;
  }
  if (const std::optional<std::string> hint = compileErrorHint(source.text(), error->line)) {
    std::cerr << name << ':' << error->line << ": hint: " << *hint << '\n';
  }
  std::cerr << std::flush;
}

// -strict runs nothing while the script holds one of the traps -warn names (printed here unless
// -warn printed every warning already).
bool refusedForTraps(const std::vector<Warning>& warnings, const StartupSettings& settings, const std::string& name) {
  std::vector<Warning> traps;
  for (const Warning& w : warnings) {
    if (w.trap) traps.push_back(w);
  }
  if (traps.empty()) return false;
  if (!settings.warn) printWarnings(std::cerr, name, traps);
  std::cerr << "zup: -strict: " << traps.size() << " trap warning(s), nothing run" << std::endl;
  return true;
}

int cannotOpen(const std::string& name) {
  std::cerr << "Cannot open " << name << std::endl;
  return 1;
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
    if (!applyOption(entry->option, hasValue ? args[i + 1] : std::string(), settings)) return std::nullopt;
  }
  return settings;
}

bool isCommandFileName(std::string_view name) { return name.size() > 4 && name.ends_with(".zuf"); }

int startUp(std::vector<std::string> args) {
  if (std::optional<std::string> information = informationRequest(args)) {
    std::cout << *information << std::flush;
    return 0;
  }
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

  // The script is read as the compiler needs it, so its first error, a NUL or the end of a
  // device's input ends the reading; a read that fails later ends the start-up as one at the start.
  std::optional<SourceText> source = openSource(app.sourceName);
  if (!source) return cannotOpen(app.sourceName);
  zelqAnnounceFeatures(kFeatureStatusTopic);  // we take a simulator's status from its shared topic
  app.appPort = std::make_unique<zelqMsgPort>(app.args, kClassZup, 1, 0, 1);

  CompileOptions options;
  options.registerModelVariable = [](const Token& token) { registerModelVariable(token); };
  const std::unique_ptr<ProgramList> program = compileProgram(*source, options);
  if (!program) {
    if (source->failed()) return cannotOpen(app.sourceName);
    reportErrorAtLine(*source, app.sourceName);
    return endAfterCompilation(false);
  }
  const std::string_view text = program->source();  // the program's copy, the only one
  std::vector<Warning> warnings;
  if (app.settings.warn || app.settings.strict) warnings = findWarnings(*program, text);
  if (app.settings.warn) printWarnings(std::cerr, app.sourceName, warnings);
  if (app.settings.parseOnly) return endAfterCompilation(true);
  if (app.settings.check) return checkAgainstSimulator(*program);
  if (app.settings.strict && refusedForTraps(warnings, app.settings, app.sourceName)) return 1;
  echoArguments(app.args);
  return startRun(std::move(*program), text);
}

}  // namespace zup
