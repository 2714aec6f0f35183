// lang/error_hints.cpp: finds the slip behind a compile error by undoing it on the error's line and compiling again.
#include "lang/error_hints.h"

#include <cctype>
#include <vector>

#include "lang/compiler.h"
#include "lang/diagnostics.h"
#include "lang/program_walk.h"

namespace zup {

namespace {

constexpr std::string_view kTrailingComment =
    "a comment after an assignment, goto or label joins the next line to it (a line that ends in a comment has no line end of "
    "its own); put the comment on a line of its own";
// [operand]: what follows the ! when it is a name or a model variable, else x.
std::string bangAsNot(std::string_view operand) {
  return concat({"! starts a comment unless it is part of !=, so the rest of the line was left out; there is no "
                 "not operator: compare with 0, as in (", operand, " == 0)"});
}

// The name or {model variable} at the start of [text], or "x".
std::string_view operandAt(std::string_view text) {
  if (text.starts_with('{')) {
    const size_t close = text.find('}');
    if (close != std::string_view::npos) return text.substr(0, close + 1);
  }
  size_t n = 0;
  while (n < text.size() && (std::isalnum(static_cast<unsigned char>(text[n])) || text[n] == '_')) ++n;
  return n > 0 ? text.substr(0, n) : std::string_view("x");
}
constexpr std::string_view kAssignInCondition = "= assigns and cannot stand in a condition; compare with ==";

// Where the pieces of one line stand, as the lexer sees them: the comment start, and every lone =
// inside brackets. Text constants, model variable names and time constants are passed over.
struct LineShape {
  std::optional<size_t> comment;
  bool codeBeforeComment = false;
  std::vector<size_t> bracketedAssigns;
};

LineShape shapeOf(std::string_view line) {
  LineShape shape;
  int depth = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    const char next = i + 1 < line.size() ? line[i + 1] : '\0';
    const auto skipTo = [&](char close) {
      const size_t end = line.find(close, i + 1);
      i = end == std::string_view::npos ? line.size() : end;
    };
    if (c == '"') {
      skipTo('"');
    } else if (c == '{') {
      skipTo('}');
    } else if (c == '[') {
      skipTo(']');
    } else if ((c == '/' && next == '/') || (c == '!' && next != '=')) {
      shape.comment = i;
      return shape;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == '=' && next == '=') {
      ++i;
    } else if (c == '=' && depth > 0 && (i == 0 || std::string_view("<>!").find(line[i - 1]) == std::string_view::npos)) {
      shape.bracketedAssigns.push_back(i);
    }
    if (c == '!' && next == '=') ++i;
    if (c != ' ' && c != '\t') shape.codeBeforeComment = true;
  }
  return shape;
}

// Whether [source] compiles past [line]: without an error, or with its first error further on.
bool compilesPast(std::string_view source, int32_t line) {
  const QuietDiagnostics quiet;
  resetDiagnostics();
  if (compileProgram(source, CompileOptions{})) return true;
  const std::optional<LastError> error = lastError();
  return error && error->line > line;
}

// [source] with [length] characters at [at] replaced by [with].
std::string edited(std::string_view source, size_t at, size_t length, std::string_view with) {
  std::string out(source.substr(0, at));
  out.append(with);
  out.append(source.substr(at + length));
  return out;
}

}  // namespace

std::optional<std::string> compileErrorHint(std::string_view source, int32_t line) {
  if (line < 1) return std::nullopt;
  size_t begin = 0;
  for (int32_t n = 1; n < line; ++n) {
    begin = source.find('\n', begin);
    if (begin == std::string_view::npos) return std::nullopt;
    ++begin;
  }
  const size_t end = std::min(source.find('\n', begin), source.size());
  std::string_view text = source.substr(begin, end - begin);
  if (text.ends_with('\r')) text.remove_suffix(1);
  const LineShape shape = shapeOf(text);

  if (shape.comment && shape.codeBeforeComment) {
    const size_t at = *shape.comment;
    const bool bangOperand = text[at] == '!' && at + 1 < text.size() && text[at + 1] != ' ' && text[at + 1] != '\t';
    if (bangOperand && compilesPast(edited(source, begin + at, 1, ""), line)) return bangAsNot(operandAt(text.substr(at + 1)));
    if (compilesPast(edited(source, begin + at, text.size() - at, ""), line)) return std::string(kTrailingComment);
  }
  for (size_t at : shape.bracketedAssigns) {
    if (compilesPast(edited(source, begin + at, 1, "=="), line)) return std::string(kAssignInCondition);
  }
  return std::nullopt;
}

}  // namespace zup
