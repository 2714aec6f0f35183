// lang/program_list.cpp: the storage behind a ProgramList.
#include "lang/program_list.h"

#include "lang/expression.h"
#include "lang/statement.h"

namespace zup {

// Records and expression nodes of one program, in chunks that never move.
struct ProgramList::Store {
  StablePool<StatementRecord, 128> records;
  ExpressionPool expressions;
};

ProgramList::ProgramList() : store_(std::make_unique<Store>()) {}
ProgramList::~ProgramList() = default;
ProgramList::ProgramList(ProgramList&&) noexcept = default;
ProgramList& ProgramList::operator=(ProgramList&&) noexcept = default;

StatementRecord* ProgramList::newRecord() { return store_->records.make(); }

ExpressionPool& ProgramList::expressions() { return store_->expressions; }

}  // namespace zup
