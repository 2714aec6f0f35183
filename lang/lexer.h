// lang/lexer.h: turns script text into tokens, one per call.
#pragma once

#include <cstdint>
#include <string_view>

#include "lang/token.h"

namespace zup {

// What one call of Lexer::next() found.
enum class LexStatus {
  Token,       // `token` holds the token; the caller takes it
  EndOfLine,   // a newline that ends a statement line
  EndOfInput,  // no more characters; given again on every later call
  Error,       // already reported through reportError(); the caller stops compiling
};

struct LexResult {
  LexStatus status = LexStatus::EndOfInput;
  Token token;  // meaningful only when status is Token
};

// Reads one source held in memory. The text must outlive the lexer.
// lineCounter() is the line of the next character to be read (1 at the start, -1 after end of input).
class Lexer {
 public:
  explicit Lexer(std::string_view source);

  LexResult next();
  int32_t lineCounter() const { return line_; }

 private:
  // Implementation members are the lexer's own; add what it needs.
  std::string_view source_;
  size_t pos_ = 0;
  int32_t line_ = 1;
};

}  // namespace zup
