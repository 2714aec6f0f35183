// lang/lexer.cpp: the lexer: one token per call, line continuations, comments and the length limit.
#include "lang/lexer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "lang/time_constant.h"

namespace zup {

namespace {

// Character classes --------------------------------------------------------------------------

constexpr uint8_t kDigit = 1;
constexpr uint8_t kWordStart = 2;  // a letter or '_'
constexpr uint8_t kWordPart = 4;   // a letter, digit or '_'

constexpr std::array<uint8_t, 256> buildCharClasses() {
  std::array<uint8_t, 256> classes{};
  for (int c = '0'; c <= '9'; ++c) classes[c] = kDigit | kWordPart;
  for (int c = 'a'; c <= 'z'; ++c) {
    classes[c] = kWordStart | kWordPart;
    classes[c - 'a' + 'A'] = kWordStart | kWordPart;
  }
  classes['_'] = kWordStart | kWordPart;
  return classes;
}

constexpr std::array<uint8_t, 256> kCharClasses = buildCharClasses();

// `c` is a character from getChar(): 0 to 255.
bool hasClass(int c, uint8_t cls) { return (kCharClasses[static_cast<size_t>(c)] & cls) != 0; }

// Word lookup --------------------------------------------------------------------------------
// Every word of the four tables sits in one open-addressed hash table keyed by the word folded
// to lower case and packed into 64 bits. A word that fits no key is an identifier at once.

enum class WordClass : uint8_t { None, Command, Function, Keyword, Operator };

struct WordEntry {
  uint64_t key = 0;
  WordClass cls = WordClass::None;
  uint8_t index = 0;  // position in its table
};

constexpr size_t kWordSlots = 256;  // a power of two, four times the number of words
constexpr size_t kMaxTableWord = 8; // a key holds at most 8 characters

// Folding with 0x20 lowers letters and keeps digits; it maps '_' to 0x7f, which no table word
// holds, so an identifier with '_' never matches. No folded character is 0, so length is kept.
constexpr uint64_t wordKey(std::string_view word) {
  uint64_t key = 0;
  for (size_t i = 0; i < word.size(); ++i) {
    key |= static_cast<uint64_t>(static_cast<uint8_t>(word[i]) | 0x20u) << (8 * i);
  }
  return key;
}

constexpr size_t wordSlot(uint64_t key) {
  return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 56) & (kWordSlots - 1);
}

// Tables go in in the order that decides a clash, so an earlier table keeps a shared word.
template <size_t N>
constexpr void insertWords(std::array<WordEntry, kWordSlots>& slots,
                           const std::array<std::string_view, N>& words, WordClass cls) {
  for (size_t i = 0; i < N; ++i) {
    const uint64_t key = wordKey(words[i]);
    size_t slot = wordSlot(key);
    while (slots[slot].cls != WordClass::None && slots[slot].key != key) {
      slot = (slot + 1) & (kWordSlots - 1);
    }
    if (slots[slot].cls == WordClass::None) slots[slot] = {key, cls, static_cast<uint8_t>(i)};
  }
}

constexpr std::array<WordEntry, kWordSlots> buildWordSlots() {
  std::array<WordEntry, kWordSlots> slots{};
  insertWords(slots, kCommandWords, WordClass::Command);
  insertWords(slots, kFunctionNames, WordClass::Function);
  insertWords(slots, kStatementKeywords, WordClass::Keyword);
  insertWords(slots, kOperatorWords, WordClass::Operator);
  return slots;
}

constexpr std::array<WordEntry, kWordSlots> kWordSlotTable = buildWordSlots();

const WordEntry* findWord(std::string_view word) {
  if (word.size() > kMaxTableWord) return nullptr;
  const uint64_t key = wordKey(word);
  for (size_t slot = wordSlot(key);; slot = (slot + 1) & (kWordSlots - 1)) {
    const WordEntry& entry = kWordSlotTable[slot];
    if (entry.cls == WordClass::None) return nullptr;
    if (entry.key == key) return &entry;
  }
}

// Token making -------------------------------------------------------------------------------

LexResult tokenResult(const Token& token) { return {LexStatus::Token, token}; }

LexResult symbolToken(TokenKind kind, int32_t line) {
  Token token;
  token.kind = kind;
  token.line = line;
  return tokenResult(token);
}

LexResult operatorToken(OperatorCode op, int32_t line) {
  Token token;
  token.kind = TokenKind::Operator;
  token.op = op;
  token.line = line;
  return tokenResult(token);
}

// Classifies a word: command, function, keyword, operator word, else identifier as written.
Token wordToken(std::string_view word, int32_t line) {
  Token token;
  token.line = line;
  const WordEntry* entry = findWord(word);
  if (!entry) {
    token.kind = TokenKind::Identifier;
    token.text = word;
    return token;
  }
  switch (entry->cls) {
    case WordClass::Command:
      token.kind = TokenKind::Callable;
      token.code = entry->index;
      break;
    case WordClass::Function:
      token.kind = TokenKind::Callable;
      token.op = OperatorCode::FunctionCall;
      token.code = entry->index;
      break;
    case WordClass::Keyword:
      token.kind = TokenKind::Keyword;
      token.keyword = static_cast<StatementKeyword>(entry->index);
      break;
    case WordClass::Operator:
      token.kind = TokenKind::Operator;
      token.op = static_cast<OperatorCode>(100 + entry->index);
      break;
    case WordClass::None:
      break;
  }
  return token;
}

// The standard decimal-to-double reading: the longest valid prefix counts, and no number at
// all (a lone point) is 0. Out of range gives infinity or 0 as strtod does.
double decimalValue(std::string_view text) {
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  (void)end;
  if (error == std::errc()) return value;
  if (error == std::errc::result_out_of_range) return std::strtod(std::string(text).c_str(), nullptr);
  return 0.0;
}

// An integer constant. realValue keeps the full decimal value of the digits; beyond 32 bits
// intValue() saturates at 2147483647.
Token integerToken(std::string_view digits, int32_t line) {
  constexpr size_t kExactDigits = 18;  // below 10^18 the digits fit a uint64_t exactly
  Token token;
  token.kind = TokenKind::IntegerConstant;
  token.line = line;
  const size_t firstSignificant = digits.find_first_not_of('0');
  const std::string_view significant =
      firstSignificant == std::string_view::npos ? std::string_view{} : digits.substr(firstSignificant);
  if (significant.size() > kExactDigits) {
    token.realValue = decimalValue(significant);
    return token;
  }
  uint64_t value = 0;
  for (char digit : significant) value = value * 10 + static_cast<uint64_t>(digit - '0');
  token.realValue = static_cast<double>(value);
  return token;
}

// The shape of a number, one character at a time:
// number -> digits, then in the real state: digits | '.' | ('e' | 'E') ['+' | '-']
// A number that starts with '.' is in the real state with its point already seen.
class NumberShape {
 public:
  enum class Step { Take, Stop, Bad };  // Bad: a second point or exponent mark (error 6)

  explicit NumberShape(int first) : point_(first == '.') {}

  Step next(int c) {
    const bool sign = (c == '+' || c == '-') && afterExponent_;
    afterExponent_ = false;
    if (c == '.') {
      if (point_ || exponent_) return Step::Bad;
      point_ = true;
    } else if (c == 'e' || c == 'E') {
      if (exponent_) return Step::Bad;
      exponent_ = true;
      afterExponent_ = true;
    } else if (!sign && !hasClass(c, kDigit)) {
      return Step::Stop;
    }
    return Step::Take;
  }

  bool isInteger() const { return !point_ && !exponent_; }

 private:
  bool point_;
  bool exponent_ = false;
  bool afterExponent_ = false;  // the last character was the exponent mark
};

// The characters of one token: 512 positions. A text-like token puts its opening mark in
// position 0. Reading one more character while every position is filled is error 3.
class TokenBuffer {
 public:
  static constexpr size_t kSize = 512;

  bool full() const { return size_ == kSize; }
  void push(int c) { data_[size_++] = static_cast<char>(c); }
  size_t size() const { return size_; }
  std::string_view view(size_t from = 0) const { return {data_.data() + from, size_ - from}; }

 private:
  std::array<char, kSize> data_;
  size_t size_ = 0;
};

}  // namespace

Lexer::Lexer(std::string_view source, TextStore& texts)
    : source_(source.substr(0, source.find('\0'))), texts_(texts) {}

Lexer::Lexer(SourceText& source, TextStore& texts) : source_(source.text()), feed_(&source), texts_(texts) {}

// Gives the next character, 0 at end of input. A backslash right before a newline is dropped
// with it and counted as a line; CR LF is one newline, as a text-mode stream gives it.
int Lexer::readChar() {
  for (;;) {
    lastPos_ = pos_;
    if (!has(pos_)) return 0;
    const auto c = static_cast<unsigned char>(source_[pos_++]);
    if (c == '\\') {
      if (has(pos_) && source_[pos_] == '\n') {
        pos_ += 1;
      } else if (has(pos_ + 1) && source_[pos_] == '\r' && source_[pos_ + 1] == '\n') {
        pos_ += 2;
      } else {
        return c;
      }
      ++line_;
      continue;
    }
    if (c == '\r' && has(pos_) && source_[pos_] == '\n') {
      ++pos_;
      return '\n';
    }
    return c;
  }
}

// Skips to the end of the line, continuations included, and consumes and counts the newline
// without giving an end of line. The comment starts at pos_.
void Lexer::skipComment() {
  const size_t start = pos_;
  for (;;) {
    if (!has(pos_)) return;
    const char* text = source_.data();
    const void* hit = std::memchr(text + pos_, '\n', source_.size() - pos_);
    if (!hit) {
      pos_ = source_.size();
      continue;
    }
    const auto newline = static_cast<size_t>(static_cast<const char*>(hit) - text);
    const bool continued = (newline >= start + 1 && text[newline - 1] == '\\') ||
                           (newline >= start + 2 && text[newline - 1] == '\r' && text[newline - 2] == '\\');
    pos_ = newline + 1;
    ++line_;
    if (!continued) return;
  }
}

LexResult Lexer::fail(ErrorCode code) {
  // What a failed read cut short is no error of the script's; the reader of the file reports it.
  if (!feed_ || !feed_->failed()) reportError(line_, code);
  return {LexStatus::Error, {}};
}

LexResult Lexer::makeToken(Token token) const {
  token.line = line_;
  return tokenResult(token);
}

// token -> one of the cases below, after spaces, tabs and comments
LexResult Lexer::next() {
  if (finished_) return {LexStatus::EndOfInput, {}};
  for (;;) {
    const int c = getChar();
    switch (c) {
      case ' ':
      case '\t':
        continue;
      case 0:
        if (feed_ && feed_->failed()) return {LexStatus::Error, {}};
        finished_ = true;
        line_ = -1;
        return {LexStatus::EndOfInput, {}};
      case '\n':
        ++line_;
        return {LexStatus::EndOfLine, {}};
      case '(':
        return symbolToken(TokenKind::OpenBracket, line_);
      case ')':
        return symbolToken(TokenKind::CloseBracket, line_);
      case ',':
        return symbolToken(TokenKind::Comma, line_);
      case '+':
        return operatorToken(OperatorCode::Plus, line_);
      case '-':
        return operatorToken(OperatorCode::Minus, line_);
      case '*':
        return operatorToken(OperatorCode::Multiply, line_);
      case '^':
        return operatorToken(OperatorCode::Power, line_);
      case '/':
        if (getChar() == '/') {
          skipComment();
          continue;
        }
        ungetChar();
        return operatorToken(OperatorCode::Divide, line_);
      case '!':
        if (getChar() == '=') return operatorToken(OperatorCode::NotEqual, line_);
        ungetChar();  // the character after a lone '!' belongs to the comment
        skipComment();
        continue;
      case '=':
        if (getChar() == '=') return operatorToken(OperatorCode::Equal, line_);
        ungetChar();
        return symbolToken(TokenKind::Assign, line_);
      case '<':
        if (getChar() == '=') return operatorToken(OperatorCode::LessEqual, line_);
        ungetChar();
        return operatorToken(OperatorCode::Less, line_);
      case '>':
        if (getChar() == '=') return operatorToken(OperatorCode::GreaterEqual, line_);
        ungetChar();
        return operatorToken(OperatorCode::Greater, line_);
      case '&':
        if (getChar() == '&') return operatorToken(OperatorCode::And, line_);
        return fail(ErrorCode::BadCharacter);
      case '|':
        if (getChar() == '|') return operatorToken(OperatorCode::Or, line_);
        return fail(ErrorCode::BadCharacter);
      case '"':
        return readEnclosed(TokenKind::TextConstant, '"', '"');
      case '{':
        return readEnclosed(TokenKind::ModelVariable, '{', '}');
      case '[':
        return readTimeConstant();
      case '$':
        return readDollarName();
      case '.':
        return readNumber(c);
      default:
        if (hasClass(c, kDigit)) return readNumber(c);
        if (hasClass(c, kWordStart)) return readWord(c);
        return fail(ErrorCode::BadCharacter);
    }
  }
}

// The longest token a reader collects: the buffer holds the first character (the opening mark of
// a text-like token) and the rest, and the reader fails when it reads one more character while
// every position is filled. So a word or number has at most 511 characters, and the content of a
// text-like token at most 510.
constexpr size_t kMaxPlainLength = TokenBuffer::kSize - 1;
constexpr size_t kMaxContentLength = TokenBuffer::kSize - 2;

size_t Lexer::wordEnd(size_t from, size_t limit) {
  const size_t stop = from + limit;
  for (;;) {
    const size_t end = std::min(stop, source_.size());
    while (from < end && hasClass(static_cast<unsigned char>(source_[from]), kWordPart)) ++from;
    // A word that runs to the end of what is read so far may go on in the next block.
    if (from < end || from == stop || !has(from)) return from;
  }
}

// word -> (letter | '_') {letter | digit | '_'}
LexResult Lexer::readWord(int first) {
  // Most words hold no continuation and fit the limit: then the word is a slice of the source.
  const size_t start = lastPos_;
  const size_t end = wordEnd(pos_, kMaxPlainLength);
  if (end - start <= kMaxPlainLength && (!has(end) || source_[end] != '\\')) {
    pos_ = end;
    return tokenResult(wordToken(source_.substr(start, end - start), line_));
  }
  TokenBuffer buffer;
  buffer.push(first);
  for (;;) {
    const int c = getChar();
    if (buffer.full()) return fail(ErrorCode::TokenTooLong);
    if (!hasClass(c, kWordPart)) break;
    buffer.push(c);
  }
  ungetChar();
  Token token = wordToken(buffer.view(), line_);
  if (!token.text.empty()) token.text = keepText(token.text);
  return tokenResult(token);
}

// A number read straight from the source: none when it runs into a backslash (a continuation
// may follow), is too long or is malformed, all of which the character reader handles.
std::optional<LexResult> Lexer::sliceNumber(int first) {
  const size_t start = lastPos_;
  NumberShape shape(first);
  size_t end = pos_;
  while (end - start <= kMaxPlainLength && has(end)) {
    const NumberShape::Step step = shape.next(static_cast<unsigned char>(source_[end]));
    if (step == NumberShape::Step::Bad) return std::nullopt;
    if (step == NumberShape::Step::Stop) break;
    ++end;
  }
  if (end - start > kMaxPlainLength || (has(end) && source_[end] == '\\')) return std::nullopt;
  pos_ = end;
  const std::string_view digits = source_.substr(start, end - start);
  if (shape.isInteger()) return tokenResult(integerToken(digits, line_));
  Token token;
  token.kind = TokenKind::RealConstant;
  token.realValue = decimalValue(digits);
  return makeToken(token);
}

LexResult Lexer::readNumber(int first) {
  if (std::optional<LexResult> sliced = sliceNumber(first)) return *sliced;
  TokenBuffer buffer;
  buffer.push(first);
  NumberShape shape(first);
  for (;;) {
    const int c = getChar();
    if (buffer.full()) return fail(ErrorCode::TokenTooLong);
    const NumberShape::Step step = shape.next(c);
    if (step == NumberShape::Step::Bad) return fail(ErrorCode::BadRealConstant);
    if (step == NumberShape::Step::Stop) break;
    buffer.push(c);
  }
  ungetChar();
  if (shape.isInteger()) return tokenResult(integerToken(buffer.view(), line_));
  Token token;
  token.kind = TokenKind::RealConstant;
  token.realValue = decimalValue(buffer.view());
  return makeToken(token);
}

// A text or model variable read straight from the source, up to [close]: none when a newline,
// CR or backslash comes first, when it is too long, at end of input, or for an empty model
// variable.
std::optional<LexResult> Lexer::sliceEnclosed(TokenKind kind, char close) {
  size_t end = pos_;
  const size_t stop = pos_ + kMaxContentLength + 1;
  for (;;) {
    const size_t read = std::min(stop, source_.size());
    for (; end < read; ++end) {
      const char c = source_[end];
      if (c == close || c == '\n' || c == '\r' || c == '\\') break;
    }
    if (end < read || end == stop || !has(end)) break;
  }
  const size_t length = end - pos_;
  if (!has(end) || source_[end] != close || length > kMaxContentLength ||
      (length == 0 && kind == TokenKind::ModelVariable)) {
    return std::nullopt;
  }
  Token token;
  token.kind = kind;
  token.text = source_.substr(pos_, length);
  pos_ = end + 1;
  return makeToken(token);
}

// text -> '"' {any character but '"' or newline} '"'
// model variable -> '{' {any character but '}' or newline} '}', not empty
LexResult Lexer::readEnclosed(TokenKind kind, char open, char close) {
  if (std::optional<LexResult> sliced = sliceEnclosed(kind, close)) return *sliced;
  TokenBuffer buffer;
  buffer.push(open);
  for (;;) {
    const int c = getChar();
    if (buffer.full()) return fail(ErrorCode::TokenTooLong);
    if (c == close) break;
    if (c == '\n' || c == 0) return fail(ErrorCode::Unterminated);
    buffer.push(c);
  }
  if (kind == TokenKind::ModelVariable && buffer.size() == 1) return fail(ErrorCode::EmptyModelVariable);
  Token token;
  token.kind = kind;
  token.text = keepText(buffer.view(1));
  return makeToken(token);
}

// time constant -> '[' {any character but ']'} ']'
// Newlines stay in the text uncounted; at end of input the collection runs into the limit.
LexResult Lexer::readTimeConstant() {
  TokenBuffer buffer;
  buffer.push('[');
  for (;;) {
    const int c = getChar();
    if (buffer.full()) return fail(ErrorCode::TokenTooLong);
    if (c == ']') break;
    buffer.push(c);
  }
  if (buffer.size() == 1) return fail(ErrorCode::BadTimeConstant);
  const auto time = parseTimeConstant(buffer.view(1), clockPriority(), std::time(nullptr));
  if (!time) return fail(ErrorCode::BadTimeConstant);
  Token token;
  token.kind = TokenKind::RealConstant;
  token.realValue = time->seconds;
  return makeToken(token);
}

// A dollar name read straight from the source: none when a backslash follows it (a continuation
// may join more characters) or it is too long.
std::optional<LexResult> Lexer::sliceDollarName() {
  const size_t end = wordEnd(pos_, kMaxContentLength + 1);
  if (end - pos_ > kMaxContentLength || (has(end) && source_[end] == '\\')) return std::nullopt;
  Token token;
  token.kind = TokenKind::DollarName;
  token.text = source_.substr(pos_, end - pos_);
  pos_ = end;
  return makeToken(token);
}

// dollar name -> '$' {letter | digit | '_'}, possibly empty
LexResult Lexer::readDollarName() {
  if (std::optional<LexResult> sliced = sliceDollarName()) return *sliced;
  TokenBuffer buffer;
  buffer.push('$');
  for (;;) {
    const int c = getChar();
    if (buffer.full()) return fail(ErrorCode::TokenTooLong);
    if (!hasClass(c, kWordPart)) break;
    buffer.push(c);
  }
  ungetChar();
  Token token;
  token.kind = TokenKind::DollarName;
  token.text = keepText(buffer.view(1));
  return makeToken(token);
}

}  // namespace zup
