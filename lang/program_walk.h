// lang/program_walk.h: small helpers the -warn checks share for walking compiled records and their trees.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "lang/statement.h"

namespace zup {

inline std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

// Joins [parts]; a chain of string additions that starts with a literal trips a false -Wrestrict in GCC 12.
inline std::string concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out.append(part);
  return out;
}

inline std::string braced(std::string_view name) { return concat({"{", name, "}"}); }

// Visits every node of the chain that starts at [node], each before its operands.
template <class F>
void forEachNode(const ExpressionNode* node, const F& visit) {
  for (; node; node = node->next()) {
    visit(*node);
    forEachNode(node->left(), visit);
    forEachNode(node->right(), visit);
  }
}

template <class F>
void forEachArgumentNode(const StatementRecord& record, const F& visit) {
  if (const ExpressionTree* tree = record.arguments.at(0)) forEachNode(tree->root, visit);
}

inline StatementKeyword keywordOf(const StatementRecord& record) {
  return record.head.kind == TokenKind::Keyword ? record.head.keyword : StatementKeyword::None;
}

inline std::optional<CommandCode> commandOf(const StatementRecord& record) {
  if (!record.head.isCommand()) return std::nullopt;
  return static_cast<CommandCode>(record.head.code);
}

// The end, goto and stop records the compiler inserts carry no line.
inline bool isCompilerMade(const StatementRecord& record) { return record.head.line == -1; }

inline bool isEventOpener(StatementKeyword k) {
  return k == StatementKeyword::At || k == StatementKeyword::After || k == StatementKeyword::When;
}

}  // namespace zup
