// lang/diagnostics.h: the numbered compile errors, their report routine and the last error.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <sstream>
#include <string_view>

namespace zup {

// Compile error numbers; the text of error n is kErrorMessages[n - 1]. The numbers are stable.
enum class ErrorCode : int32_t {
  BadCharacter = 1,
  Unterminated = 2,
  TokenTooLong = 3,
  EmptyModelVariable = 4,
  EmptyBracketedName = 5,  // never raised
  BadRealConstant = 6,
  ParseError = 7,
  OpenBracketExpected = 8,
  EqualSignExpected = 9,
  IncompleteStatement = 10,
  UnmatchedBrackets = 11,
  EmptyExpression = 12,
  BadExpression = 13,
  IntegerExpected = 14,    // never raised
  VariableExpected = 15,   // never raised
  ElseOutOfContext = 16,
  EndOutOfContext = 17,    // never raised
  UnterminatedBlock = 18,
  DeclareError = 19,       // never raised
  BreakOutsideLoop = 20,
  UnmatchedGoto = 21,
  BadTimeConstant = 22,
};

std::string_view errorMessage(ErrorCode code);

// The last reported error: its line and message.
struct LastError {
  int32_t line;
  std::string_view message;
};

// Writes "Error: <message>" and "At line: <line>" (each with a line end, flushed) to the report
// stream, and remembers the error as the last one.
void reportError(int32_t line, ErrorCode code);

// The remembered last error, or nothing when no error has been reported.
std::optional<LastError> lastError();

// Sends reports to `out` instead of standard output (tests); nullptr restores standard output.
void setReportStream(std::ostream* out);

// Forgets the last error (tests).
void resetDiagnostics();

// While it lives, reports go nowhere and, once it ends, the last error is what it was before: for
// trial compilations that must leave the real verdict alone.
class QuietDiagnostics {
 public:
  QuietDiagnostics();
  ~QuietDiagnostics();
  QuietDiagnostics(const QuietDiagnostics&) = delete;
  QuietDiagnostics& operator=(const QuietDiagnostics&) = delete;

 private:
  int32_t code_;
  int32_t line_;
  std::ostream* out_;
  std::ostringstream sink_;
};

}  // namespace zup
