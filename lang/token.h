// lang/token.h: the token record and the word tables of the language.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string_view>
#include <type_traits>

namespace zup {

// What a token is. The values are fixed: later stages test them. 13 is unused. The enums stored
// in a token are one or two bytes wide to keep the token small: a program keeps every token.
enum class TokenKind : int8_t {
  Callable = 0,         // a command word or a built-in function name
  Identifier = 1,       // any other word
  Keyword = 2,          // a statement keyword
  ModelVariable = 3,    // text between { and }
  OpenBracket = 4,      // (
  CloseBracket = 5,     // )
  Operator = 6,         // an operator symbol or operator word
  IntegerConstant = 7,  // digits only
  RealConstant = 8,     // a number with a point or exponent, or a [time constant]
  TextConstant = 9,     // text between two double quotes
  DollarName = 10,      // $ followed by a word
  Comma = 11,           // ,
  Assign = 12,          // a single =
  Combined = 14,        // an operator or function whose operands are attached
};

// The value in Token::op. Word operators are 100 + their index in kOperatorWords.
enum class OperatorCode : int16_t {
  None = -1,
  Plus = 0,
  Minus = 1,
  Divide = 2,
  Multiply = 3,
  Power = 4,
  Equal = 100,
  NotEqual = 101,
  Less = 102,
  LessEqual = 103,
  Greater = 104,
  GreaterEqual = 105,
  And = 106,
  Or = 107,
  FunctionCall = 200,  // set on the token of a built-in function name
};

// ORDER KEYWORDS: index in kStatementKeywords.
enum class StatementKeyword : int8_t {
  None = -1,
  At = 0,
  Break,
  Else,
  ElseIf,
  End,
  Every,
  If,
  Integer,
  Real,
  String,
  Stop,
  Abort,
  When,
  While,
  For,
  Goto,
  Label,
  After,
  ForList,
};

// ORDER COMMANDS: index in kCommandWords.
enum class CommandCode : int32_t {
  Message = 0,
  Get,
  Wait,
  Ramp,
  Send,
  Console,
  Execute,
  Obtain,
  Kill,
  MRamp,
  Action,
  Sync,
};

// ORDER FUNCTIONS: index in kFunctionNames.
enum class FunctionCode : int32_t {
  Abs = 0,
  Acos,
  Asin,
  Atan,
  Atan2,
  Cos,
  Cosh,
  Exp,
  Hypot,
  Int,
  Log,
  Log10,
  Mod,
  Pow,
  Rand,
  Sin,
  Sinh,
  Sqrt,
  Tan,
  Tanh,
  Getenv,
};

// Word tables, matched without regard to case; the position is the number stored in a token.
inline constexpr std::array<std::string_view, 12> kCommandWords = {  // ORDER COMMANDS
    "message", "get",     "wait",   "ramp", "send",  "console",
    "execute", "obtain", "kill",   "mramp", "action", "sync"};
inline constexpr std::array<std::string_view, 21> kFunctionNames = {  // ORDER FUNCTIONS
    "abs",  "acos", "asin", "atan", "atan2", "cos", "cosh", "exp",  "hypot", "int",   "log",
    "log10", "mod", "pow",  "rand", "sin",   "sinh", "sqrt", "tan", "tanh",  "getenv"};
inline constexpr std::array<std::string_view, 19> kStatementKeywords = {  // ORDER KEYWORDS
    "at",   "break", "else", "elseif", "end",  "every", "if",    "integer", "real", "string",
    "stop", "abort", "when", "while",  "for",  "goto",  "label", "after",   "forlist"};
inline constexpr std::array<std::string_view, 8> kOperatorWords = {"eq", "ne", "lt",  "le",
                                                                   "gt", "ge", "and", "or"};

// The spelled text of a token: a view of characters it does not own, packed into 12 bytes (the
// address split into two 32-bit words, then a 32-bit length) so that a token needs no padding.
// It reads like a std::string_view, to which it converts.
class TokenText {
 public:
  constexpr TokenText() = default;
  TokenText(std::string_view text) { assign(text); }  // NOLINT: implicit, as a string_view is
  TokenText& operator=(std::string_view text) {
    assign(text);
    return *this;
  }

  const char* data() const {
    const char* data = nullptr;
    std::memcpy(&data, address_, sizeof data);
    return data;
  }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data(), size_}; }
  operator std::string_view() const { return view(); }  // NOLINT: implicit by design

  char operator[](size_t i) const { return data()[i]; }
  char front() const { return data()[0]; }
  char back() const { return data()[size_ - 1]; }
  const char* begin() const { return data(); }
  const char* end() const { return data() + size_; }
  std::string_view substr(size_t pos, size_t count = std::string_view::npos) const {
    return view().substr(pos, count);
  }
  size_t find(char c, size_t pos = 0) const { return view().find(c, pos); }
  bool starts_with(std::string_view prefix) const { return view().starts_with(prefix); }
  bool starts_with(char c) const { return view().starts_with(c); }

  friend bool operator==(const TokenText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const TokenText& a, const TokenText& b) { return a.view() == b.view(); }
  friend std::ostream& operator<<(std::ostream& out, const TokenText& text) { return out << text.view(); }

 private:
  void assign(std::string_view text) {
    const char* data = text.data();
    std::memcpy(address_, &data, sizeof data);
    size_ = static_cast<uint32_t>(text.size());  // a script is limited to less than 4 GiB
  }

  // The address comes first: a Token lays its number over these eight bytes only, so a number
  // token's text keeps its length of 0 and reads as empty.
  uint32_t address_[2] = {0, 0};  // the address of the first character, as its bytes
  uint32_t size_ = 0;
};

static_assert(sizeof(TokenText) == 12 && alignof(TokenText) == 4 && sizeof(const char*) == 8);

// A double kept as its bytes on a 4-byte boundary, so that it can share a token's bytes with a
// TokenText (a union holding a plain double would take 16 bytes) and a token needs only 4-byte
// alignment: an expression node (a token and three 32-bit links) then packs into 36 bytes. It
// is read and set like a double, by value, so no reference to a misaligned double is ever bound
// to it (such a use does not compile).
//
// A double is assigned through the converting constructor and the trivial copy assignment, as
// a union member must be to become the member in use.
class TokenNumber {
 public:
  TokenNumber() = default;
  TokenNumber(double value) { std::memcpy(bits_, &value, sizeof value); }  // NOLINT: implicit
  operator double() const {  // NOLINT: implicit, it stands for a double
    double value;
    std::memcpy(&value, bits_, sizeof value);
    return value;
  }

 private:
  uint32_t bits_[2];
};

// One token. The lexer makes it and hands it to the caller, which owns it from then on.
// Fields a kind does not use keep their defaults; `text` is empty for kinds without text.
//
// `text` does not own its characters: it views the script text, or the store that keeps the few
// texts that are not a slice of it (those joined across a line continuation). A compiled
// ProgramList owns both, so the texts of its tokens live as long as the program. A token made
// elsewhere views whatever its maker keeps alive. Copying a token is a plain copy of 24 bytes.
//
// No kind has both a text and a number, so `text` and `realValue` share their bytes: a number
// token's text is empty, and a text token's realValue means nothing (read it only for the
// number kinds). A token without either reads as an empty text and 0.0.
//
// An integer constant keeps only realValue, its full decimal value: intValue() works the 32-bit
// value out of it, saturating at 2147483647 (a double holds every integer below that exactly).
struct Token {
  TokenKind kind = TokenKind::Identifier;
  StatementKeyword keyword = StatementKeyword::None;  // Keyword tokens
  OperatorCode op = OperatorCode::None;                // Operator tokens; FunctionCall on a function name
  int16_t code = 0;                                    // Callable: CommandCode, or FunctionCode when op is FunctionCall
  union {
    TokenText text{};        // Identifier, ModelVariable, TextConstant, DollarName: the spelled text
    TokenNumber realValue;   // IntegerConstant (its full value) and RealConstant
  };
  int32_t line = 0;          // line where the token ended; -1 for compiler-made tokens

  // IntegerConstant: the value as a 32-bit integer, 2147483647 when it is larger; 0 otherwise.
  int32_t intValue() const {
    constexpr double kIntMax = 2147483647.0;
    if (kind != TokenKind::IntegerConstant) return 0;
    return realValue < kIntMax ? static_cast<int32_t>(realValue) : static_cast<int32_t>(kIntMax);
  }

  bool isKeyword(StatementKeyword k) const { return kind == TokenKind::Keyword && keyword == k; }
  bool isFunction() const { return kind == TokenKind::Callable && op == OperatorCode::FunctionCall; }
  bool isCommand() const { return kind == TokenKind::Callable && op != OperatorCode::FunctionCall; }
};

// A program keeps every token, one per expression node; keep them small and plainly copyable.
static_assert(sizeof(Token) == 24 && alignof(Token) == 4 && std::is_trivially_copyable_v<Token>);

}  // namespace zup
