// lang/diagnostics.cpp: the compile error texts, the report routine and the last-error memory.
#include "lang/diagnostics.h"

#include <array>
#include <iostream>

namespace zup {

namespace {

// ORDER ERRORS: entry n-1 is the text of ErrorCode n. Unraised texts keep their places.
constexpr std::array<std::string_view, 22> kErrorMessages = {
    "Bad character in statement token.",
    "Unterminated variable name or text constant.",
    "Token exceeded maximum length.",
    "Model variable name has no characters.",
    "Bracketed variable name has no characters.",
    "Bad real constant in statement.",
    "Parse error in line ...",
    "Open bracket expected.",
    "Equal sign expected.",
    "Incomplete statement.",
    "Unmatched brackets in statement.",
    "Empty expression.",
    "Bad expression.",
    "Integer value expected.",
    "Variable name expected.",
    "ELSE statement out of context.",
    "END statement out of context.",
    "Unterminated block.",
    "Error parsing DECLARE statement.",
    "BREAK used outside FOR/WHILE loop.",
    "Unmatched GOTO.",
    "Bad time constant.",
};

// The diagnostics of the one compilation a run makes.
struct DiagnosticsState {
  int32_t lastCode = -1;          // number of the last reported error; -1 before the first
  int32_t lastLine = -1;          // line it was reported at; -1 before the first
  std::ostream* out = nullptr;    // where reports go; nullptr means standard output
};

DiagnosticsState& diagnostics() {
  static DiagnosticsState state;
  return state;
}

}  // namespace

std::string_view errorMessage(ErrorCode code) {
  const auto n = static_cast<int32_t>(code);
  if (n < 1 || n > static_cast<int32_t>(kErrorMessages.size())) return {};
  return kErrorMessages[static_cast<size_t>(n - 1)];
}

void reportError(int32_t line, ErrorCode code) {
  DiagnosticsState& state = diagnostics();
  std::ostream& out = state.out ? *state.out : std::cout;
  out << "Error: " << errorMessage(code) << '\n' << std::flush;
  out << "At line: " << line << '\n' << std::flush;
  state.lastCode = static_cast<int32_t>(code);
  state.lastLine = line;
}

std::optional<LastError> lastError() {
  const DiagnosticsState& state = diagnostics();
  if (state.lastCode < 0) return std::nullopt;
  return LastError{state.lastLine, errorMessage(static_cast<ErrorCode>(state.lastCode))};
}

void setReportStream(std::ostream* out) { diagnostics().out = out; }

QuietDiagnostics::QuietDiagnostics()
    : code_(diagnostics().lastCode), line_(diagnostics().lastLine), out_(diagnostics().out) {
  diagnostics().out = &sink_;
}

QuietDiagnostics::~QuietDiagnostics() {
  DiagnosticsState& state = diagnostics();
  state.lastCode = code_;
  state.lastLine = line_;
  state.out = out_;
}

void resetDiagnostics() {
  DiagnosticsState& state = diagnostics();
  state.lastCode = -1;
  state.lastLine = -1;
}

}  // namespace zup
