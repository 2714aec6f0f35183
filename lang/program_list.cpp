// lang/program_list.cpp: the storage behind a ProgramList.
#include "lang/program_list.h"

#include "lang/expression.h"
#include "lang/source_text.h"
#include "lang/statement.h"
#include "lang/text_store.h"

namespace zup {

// Records and expression nodes of one program, in chunks that never move, and the texts.
struct ProgramList::Store {
  StablePool<StatementRecord> records;
  ExpressionPool expressions;
  SourceText source;  // the script; never changed once adopted
  TextStore texts;
};

ProgramList::ProgramList() : store_(std::make_unique<Store>()) {}
ProgramList::~ProgramList() = default;
ProgramList::ProgramList(ProgramList&&) noexcept = default;
ProgramList& ProgramList::operator=(ProgramList&&) noexcept = default;

StatementRecord* ProgramList::newRecord() { return store_->records.make(); }

ExpressionPool& ProgramList::expressions() { return store_->expressions; }

void ProgramList::adoptSource(SourceText&& source) { store_->source = std::move(source); }

std::string_view ProgramList::source() const { return store_->source.text(); }

TextStore& ProgramList::texts() { return store_->texts; }

}  // namespace zup
