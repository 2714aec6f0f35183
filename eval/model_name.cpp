// eval/model_name.cpp: model id prefixes and the expansion of "<name>" substitutions.
#include "eval/model_name.h"

#include <cstdio>

#include "eval/eval_state.h"
#include "eval/value.h"
#include "eval/variable_access.h"
#include "lang/token.h"

namespace zup {

namespace {

// The value of the script variable `name` as an expression leaf reads it.
Value substitutionValue(std::string_view name) {
  Token token;
  token.kind = TokenKind::Identifier;
  token.text = name;
  return leafValue(token);
}

}  // namespace

// The size test comes first, so index 3 is never read past the end. "ABC|" has four characters and
// counts as a name without a prefix.
bool hasModelIdPrefix(std::string_view name) { return name.size() >= 5 && name[3] == '|'; }

std::string_view modelIdOf(std::string_view name) {
  if (hasModelIdPrefix(name)) return name.substr(0, 3);
  const std::array<char, 3>& id = evalState().defaultModelId;
  return std::string_view(id.data(), id.size());
}

std::string_view stripModelId(std::string_view name) {
  // Dropping four characters removes the id and the bar; the minimum length of five leaves at
  // least one character.
  return hasModelIdPrefix(name) ? name.substr(4) : name;
}

void setDefaultModelId(std::string_view mid) {
  std::array<char, 3>& id = evalState().defaultModelId;
  // All three places are rewritten, so nothing of an earlier id remains: "AB" after "XYZ" gives
  // 'A', 'B' and a zero character.
  for (size_t i = 0; i < id.size(); ++i) id[i] = i < mid.size() ? mid[i] : '\0';
}

std::string_view defaultModelId() {
  const std::array<char, 3>& id = evalState().defaultModelId;
  return std::string_view(id.data(), id.size());
}

std::string expandName(std::string_view name) {
  std::string expanded(name);
  for (int round = 0; round < kMaxSubstitutions; ++round) {
    // The search restarts at the front each round, which is how a "<" brought in by a substituted
    // value is found. The first ">" closes the pair, so "<a<b>>" looks up "a<b" and keeps the last
    // ">".
    size_t open = expanded.find('<');
    if (open == std::string::npos) break;
    size_t close = expanded.find('>', open + 1);
    if (close == std::string::npos) break;
    std::string built = expanded.substr(0, open);
    // The looked-up name is a view into `expanded`, so the result grows in `built` and `expanded`
    // stays untouched until the value has been read.
    built += valueText(substitutionValue(
        std::string_view(expanded).substr(open + 1, close - open - 1)));
    built.append(expanded, close + 1);
    expanded = std::move(built);
    // Checked after a replacement, so a name already too long still gets its first one.
    if (expanded.size() > kMaxModelNameLength) break;
  }
  return expanded;
}

}  // namespace zup
