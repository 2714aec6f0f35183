// eval/variable_access.cpp: leaf values, prefetch, assignment and registration of variables.
#include "eval/variable_access.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "eval/eval_state.h"
#include "eval/expression_code.h"
#include "eval/model_link.h"
#include "eval/model_name.h"

namespace zup {

namespace {

size_t leafCacheSlot(const Token* token) {
  uint64_t bits = reinterpret_cast<uintptr_t>(token);
  return static_cast<size_t>((bits * 0x9E3779B97F4A7C15ull) >> 55) & (kLeafCacheSize - 1);
}

// A model variable record's value as a leaf sees it: untyped records read as the zero value.
Value copyByType(const Value& value) {
  return value.type == ValueType::TypeUnset ? newZero() : value;
}

std::optional<ValueType> typeOf(const VariableRecord* record) {
  if (!record) return std::nullopt;
  return record->value.type;
}

// A model variable read: `name` expanded, `written` as in the script, `record` that of `name`.
Value readModel(std::string_view name, std::string_view written, VariableRecord* record) {
  if (record && isCached(*record)) return copyByType(record->value);
  std::optional<Value> value =
      modelLink().readModelVariable(stripModelId(name), modelIdOf(written), typeOf(record));
  return value ? std::move(*value) : newZero();
}

// A prefetched value into its record, or, when the fetch failed, fetchFailed.
void storeFetched(VariableRecord& record, const std::optional<Value>& value) {
  if (value) {
    storeValue(record, *value);
    markCached(record);
  } else {
    evalState().fetchFailed = true;
  }
}

Value readModelLeaf(const Token& token) {
  if (!hasSubstitution(token.text)) return readModel(token.text, token.text, recordOfToken(token));
  std::string name = expandName(token.text);
  return readModel(name, token.text, findVariable(name));
}

Value readIdentifier(const Token& token) {
  if (equalNames(token.text, "time")) return newReal(modelLink().modelTime());
  if (equalNames(token.text, "status")) {
    modelLink().requestStatus();
    return newInteger(modelLink().modelStatus());
  }
  VariableRecord* record = recordOfToken(token);
  return record ? record->value : newZero();
}

void assignScriptVariable(const Token& target, const Value& value) {
  VariableRecord* record = nullptr;
  std::string expanded;
  std::string_view name = target.text;
  if (hasSubstitution(target.text)) {
    expanded = expandName(target.text);
    name = expanded;
    record = findVariable(name);
  } else {
    record = recordOfToken(target);
  }
  if (!record) record = &addVariable(name, TokenKind::Identifier);
  storeValue(*record, value);
}

void assignModelVariable(const Token& target, const Value& value) {
  std::string expanded;
  std::string_view name = target.text;
  VariableRecord* record = nullptr;
  if (hasSubstitution(target.text)) {
    expanded = expandName(target.text);
    name = expanded;
    record = findVariable(name);
  } else {
    record = recordOfToken(target);
  }
  modelLink().writeModelVariable(stripModelId(name), modelIdOf(name), typeOf(record), value);
}

}  // namespace

VariableRecord* recordOfToken(const Token& token) {
  EvalState& state = evalState();
  LeafCacheEntry& entry = state.leafCache[leafCacheSlot(&token)];
  if (entry.token == &token && equalNames(entry.record->name, token.text)) return entry.record;
  VariableRecord* record = state.table.find(token.text);
  if (record) entry = {&token, record};
  return record;
}

bool isCached(const VariableRecord& record) {
  return record.cachedGeneration == evalState().cacheGeneration;
}

void markCached(VariableRecord& record) { record.cachedGeneration = evalState().cacheGeneration; }

int32_t clearCached(VariableRecord& record) {
  record.cachedGeneration = 0;
  return 1;
}

Value leafValue(const Token& token) {
  switch (token.kind) {
    case TokenKind::IntegerConstant:
      return newInteger(token.intValue());
    case TokenKind::RealConstant:
      return newReal(token.realValue);
    case TokenKind::TextConstant:
      return newString(token.text);
    case TokenKind::Identifier:
      return readIdentifier(token);
    default:
      return readModelLeaf(token);
  }
}

Value readModelVariable(const Token& token, VariableRecord* record) {
  return readModel(token.text, token.text, record);
}

void fetchModelVariable(const Token& token) {
  if (token.kind != TokenKind::ModelVariable) return;
  VariableRecord* record = recordOfToken(token);
  if (record) fetchIntoRecord(token, *record);
}

void fetchIntoRecord(const Token& token, VariableRecord& record) {
  storeFetched(record, modelLink().readModelVariable(stripModelId(token.text), modelIdOf(token.text),
                                                     record.value.type));
}

void fetchIntoRecords(std::span<const Fetch> fetches) {
  if (fetches.size() == 1) {
    if (fetches[0].record) fetchIntoRecord(*fetches[0].token, *fetches[0].record);
    return;
  }
  std::vector<ModelRead> reads;
  std::vector<VariableRecord*> records;
  for (const Fetch& fetch : fetches) {
    if (!fetch.record) continue;
    const std::string_view text = fetch.token->text;
    reads.push_back({stripModelId(text), modelIdOf(text), fetch.record->value.type});
    records.push_back(fetch.record);
  }
  if (reads.empty()) return;
  std::vector<std::optional<Value>> values = modelLink().readModelVariables(reads);
  for (size_t i = 0; i < records.size(); ++i) storeFetched(*records[i], values[i]);
}

Value storedModelValue(const Token& token) {
  if (token.kind != TokenKind::ModelVariable) return newZero();
  VariableRecord* record = recordOfToken(token);
  return record ? copyByType(record->value) : newZero();
}

void assignVariable(const Token& target, const Value& value) {
  if (target.kind == TokenKind::Identifier) {
    assignScriptVariable(target, value);
  } else {
    assignModelVariable(target, value);
  }
}

void registerModelVariable(const Token& token) {
  if (hasSubstitution(token.text)) return;
  variableTable().findOrAdd(token.text, TokenKind::ModelVariable);
}

}  // namespace zup
