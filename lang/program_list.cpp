// lang/program_list.cpp: the storage behind a ProgramList.
#include "lang/program_list.h"

#include <cstring>
#include <optional>

#include "lang/expression.h"
#include "lang/statement.h"
#include "lang/text_store.h"

namespace zup {

// Records and expression nodes of one program, in chunks that never move, and the texts.
struct ProgramList::Store {
  StablePool<StatementRecord> records;
  ExpressionPool expressions;
  std::optional<ChunkMemory> source;  // the script's copy; never changed once kept
  TextStore texts;
};

ProgramList::ProgramList() : store_(std::make_unique<Store>()) {}
ProgramList::~ProgramList() = default;
ProgramList::ProgramList(ProgramList&&) noexcept = default;
ProgramList& ProgramList::operator=(ProgramList&&) noexcept = default;

StatementRecord* ProgramList::newRecord() { return store_->records.make(); }

ExpressionPool& ProgramList::expressions() { return store_->expressions; }

std::string_view ProgramList::keepSource(std::string_view source) {
  std::byte* copy = store_->source.emplace(source.size()).data();
  std::memcpy(copy, source.data(), source.size());
  return {reinterpret_cast<const char*>(copy), source.size()};
}

TextStore& ProgramList::texts() { return store_->texts; }

}  // namespace zup
