// app/help.cpp: zup's --help and --version texts; new options and environment variables get a row in the tables here.
#include "app/help.h"

#include <filesystem>
#include <system_error>

#include "platform/version.h"

namespace zup {
namespace {

const std::vector<HelpEntry>& optionHelp() {
  static const std::vector<HelpEntry> options = {
      {"-parse", "check the script only: compile it, print the verdict and stop"},
      {"-mid XXX", "model id for model variables written without one (first three characters)"},
      {"-persist n", "accepted for compatibility; no effect"},
      {"-log FILE", "write the text of every message to FILE (replaced at run start)"},
      {"-npstatus", "report the compile result to the operator interface (message 201)"},
      {"-nomm", "do not connect to the operator interface"},
      {"-instance VALUE", "bus namespace; a value beginning with kovo: also sends message and action output to the instance's receiver"},
      {"-resume SECONDS", "when the simulator leaves, wait up to SECONDS for one to return and go on"},
      {"-warn", "after compiling, print warnings on legal code that may not mean what it seems"},
      {"-check", "check every model variable against the simulator, run nothing (exit 1: unknown names)"},
      {"-strict", "run only when -warn names no trap and the simulator knows every model variable of the script"},
      {"-host HOST[:PORT]", "the message bus's broker (default localhost:1883)"},
      {"-outage SECONDS", "how long a run waits for a lost broker before it gives up (default 10)"},
      {"-user NAME", "user name for the broker"},
      {"-password-file FILE", "file whose first line is the broker password"},
      {"-cafile FILE", "CA certificate: connect to the broker with TLS"},
      {"-certfile FILE", "client certificate for TLS"},
      {"-keyfile FILE", "key of the client certificate"},
      {"-operator-user NAME", "log on only to an operator interface of this broker user (several: NAME,NAME)"},
      {"-segment NAME", "the bus segment of this host: inbox topics carry it, for a bridge to route (docs/deploy.md)"},
      {"--help", "as the only argument: this text"},
      {"--version", "as the only argument: the version"},
  };
  return options;
}

const std::vector<HelpEntry>& exitCodeHelp() {
  static const std::vector<HelpEntry> codes = {
      {"0", "-parse and the script compiled; the script ran to its end; an empty script; -check: all names known"},
      {"1", "usage error, missing script, failed conversion, compile error, no broker or simulator, abort, stop, simulator or broker lost, signal; -check: unknown names; -strict: a trap or unknown names"},
  };
  return codes;
}

void appendTable(std::string& out, const char* title, const std::vector<HelpEntry>& entries) {
  out += "\n";
  out += title;
  out += ":\n";
  for (const HelpEntry& entry : entries) {
    std::string line = "  " + std::string(entry.name);
    line.resize(line.size() < 22 ? 22 : line.size() + 1, ' ');
    out += line + entry.meaning + "\n";
  }
}

// The installed documentation beside this program (PREFIX/bin/zup: PREFIX/share/doc/zup), or the
// source tree's docs/ when zup runs from a build.
std::string documentationPlace() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::filesystem::path installed = self.parent_path().parent_path() / "share/doc/zup";
  if (!error && std::filesystem::is_directory(installed, error)) return installed.string();
  return "docs/ in the source tree";
}

}  // namespace

const std::vector<HelpEntry>& environmentHelp() {
  static const std::vector<HelpEntry> variables = {
      {"ZUP_EXIT_PAUSE", "seconds to pause before an exit that pauses, terminal or not (default 5 when standard input or output is a terminal, else 0)"},
      {"ZUP_SETTINGS", "the settings store file (default $XDG_CONFIG_HOME/zup/settings or ~/.config/zup/settings)"},
      {"XDG_CONFIG_HOME", "where the settings store is when ZUP_SETTINGS is not set"},
      {"HOME", "where the settings store is when neither of the above is set"},
      {"ZUP_LOG_APPEND", "when set and not empty, -log appends instead of replacing (set for runs started by execute)"},
      {"ZUP_CHECK_WAIT", "seconds -check and -strict wait for the simulator's status (default 20)"},
      {"ZUP_CONSOLE", "file that receives the console's text (default the terminal, else standard error)"},
      {"ZELQ_BROKER", "the broker, HOST[:PORT], when -host is not given"},
      {"ZELQ_INSTANCE", "the bus namespace when -instance is not given"},
      {"ZELQ_USER", "user name for the broker when -user is not given"},
      {"ZELQ_PASSWORD_FILE", "file holding the broker password when -password-file is not given"},
      {"ZELQ_PASSWORD", "the broker password when no password file is named"},
      {"ZELQ_CAFILE", "CA certificate (TLS on) when -cafile is not given"},
      {"ZELQ_CERTFILE", "client certificate when -certfile is not given"},
      {"ZELQ_KEYFILE", "key of the client certificate when -keyfile is not given"},
      {"ZELQ_OPERATOR_USER", "the trusted operator interface's user(s) when -operator-user is not given"},
      {"ZELQ_SEGMENT", "the bus segment when -segment is not given"},
      {"CLOCK_PRIORITY", "min...: short time constants are minutes ([90] is 90 minutes); else seconds"},
      {"VORNEX_PREC", "significant digits of numbers in message (default 8)"},
      {"VORNEX_BIN", "folder of the zup that execute starts (default: zup on the PATH)"},
      {"PATH", "where execute finds zup when VORNEX_BIN is not set"},
  };
  return variables;
}

std::string helpText() {
  std::string out =
      "usage: zup [options] SCRIPT\n"
      "\n"
      "Compiles the ZUP script SCRIPT (a legacy command file when its name ends in .zuf), reports the\n"
      "first compile error, and runs the script against the simulator unless -parse is given. The\n"
      "last argument is always the script; option names are compared without regard to case.\n";
  appendTable(out, "Options", optionHelp());
  appendTable(out, "Environment", environmentHelp());
  appendTable(out, "Exit codes", exitCodeHelp());
  out += "\nDocumentation: man zup, man zup-language; " + documentationPlace() + ".\n";
  return out;
}

std::string versionText() { return "zup " + std::string(buildVersion()) + "\n"; }

std::optional<std::string> informationRequest(const std::vector<std::string>& args) {
  if (args.size() != 2) return std::nullopt;
  if (args[1] == "--help") return helpText();
  if (args[1] == "--version") return versionText();
  return std::nullopt;
}

}  // namespace zup
