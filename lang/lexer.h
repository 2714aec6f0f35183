// lang/lexer.h: turns script text into tokens, one per call.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "lang/diagnostics.h"
#include "lang/source_text.h"
#include "lang/text_store.h"
#include "lang/token.h"

namespace zup {

// What one call of Lexer::next() found.
enum class LexStatus {
  Token,       // `token` holds the token; the caller takes it
  EndOfLine,   // a newline that ends a statement line
  EndOfInput,  // no more characters; given again on every later call
  Error,       // already reported through reportError(), or the source could not be read
               // (SourceText::failed()); the caller stops compiling
};

struct LexResult {
  LexStatus status = LexStatus::EndOfInput;
  Token token;  // meaningful only when status is Token
};

// Reads one source: a text held in memory, or a SourceText that reads more of its file only when
// the lexer has used up what it holds. Token texts view the source where they are a slice of it,
// and otherwise a copy kept in [texts] (the lexer's own store when none is given): the source and
// the store must outlive the tokens.
// lineCounter() is the line of the next character to be read (1 at the start, -1 after end of input).
class Lexer {
 public:
  explicit Lexer(std::string_view source) : Lexer(source, ownTexts_) {}
  Lexer(std::string_view source, TextStore& texts);
  Lexer(SourceText& source, TextStore& texts);
  Lexer(const Lexer&) = delete;
  Lexer& operator=(const Lexer&) = delete;

  LexResult next();
  int32_t lineCounter() const { return line_; }

 private:
  // Characters: every read drops line continuations and turns CR LF into a newline. Most
  // characters are neither a backslash nor a CR, and are already read: they take the short way.
  int getChar() {
    if (pos_ < source_.size()) {
      const auto c = static_cast<unsigned char>(source_[pos_]);
      if (c != '\\' && c != '\r') {
        lastPos_ = pos_++;
        return c;
      }
    }
    return readChar();
  }
  int readChar();
  void ungetChar() { pos_ = lastPos_; }
  // True when the byte at [at] is there, reading more of the source when it is not yet.
  bool has(size_t at) {
    while (at >= source_.size()) {
      if (!feed_ || !feed_->more()) return false;
      source_ = feed_->text();
    }
    return true;
  }
  void skipComment();

  // One reader per token that needs more than its first character; `first` is that character.
  LexResult readWord(int first);
  LexResult readNumber(int first);
  LexResult readEnclosed(TokenKind kind, char open, char close);
  LexResult readTimeConstant();
  LexResult readDollarName();

  // Fast paths: the token read straight from the source when it is a plain slice of it (no line
  // continuation, no CR, within the length limit). They give none and read nothing otherwise,
  // and the character reader above then reads the token.
  std::optional<LexResult> sliceNumber(int first);
  std::optional<LexResult> sliceEnclosed(TokenKind kind, char close);
  std::optional<LexResult> sliceDollarName();
  // One past the last word character from [from] on, looking at no more than [limit] of them.
  size_t wordEnd(size_t from, size_t limit);

  LexResult fail(ErrorCode code);  // reports the error at the current line
  LexResult makeToken(Token token) const;  // stamps the current line on a finished token
  // [text] in the token store, for a text gathered in a buffer.
  std::string_view keepText(std::string_view text) {
    return text.empty() ? std::string_view() : texts_.keep(text);
  }

  std::string_view source_;  // the text read so far, up to its first NUL, which ends the input like its end
  SourceText* feed_ = nullptr;  // gives more of the source; none for a text held whole
  size_t pos_ = 0;           // next byte to read
  size_t lastPos_ = 0;       // where the last character read began; the push-back target
  int32_t line_ = 1;
  bool finished_ = false;    // end of input was given; every later call gives it again
  TextStore ownTexts_;       // used when the caller gives no store (declared before texts_)
  TextStore& texts_;         // where texts that are not a slice of the source are kept
};

}  // namespace zup
