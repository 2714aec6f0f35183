// eval/variable_access.h: how expression leaves and assignments reach script and model variables.
#pragma once

#include <span>

#include "eval/value.h"
#include "eval/variable_table.h"
#include "lang/token.h"

namespace zup {

struct Fetch;  // eval/expression_code.h

// The value of an expression leaf: a constant; the model time for the bare word "time" and the
// status (after a waiting status request) for "status", in any letter case; a script variable's
// value (a copy; the zero value when there is no record); or a model variable, from its record
// when the running evaluation fetched it, else by a waiting read through the model link.
Value leafValue(const Token& token);

// Prefetch of one expression node: a ModelVariable token whose name (as written) has a record is
// read through the link into the record, which is then marked cached for the evaluation under
// way. When that fails, fetchFailed is set. Other tokens are ignored.
void fetchModelVariable(const Token& token);

// The model-variable read of a ModelVariable token without a substitution whose record (by its
// name as written) the caller has found, or none: the record's value while cached, else a
// waiting read through the link.
Value readModelVariable(const Token& token, VariableRecord* record);

// The prefetch of fetchModelVariable for a token whose record the caller has found.
void fetchIntoRecord(const Token& token, VariableRecord& record);

// The prefetch of a list of tokens whose records the caller has found (entries without a record
// are passed over): the reads go out together, then the records are filled, or fetchFailed set,
// in the list's order, as fetchIntoRecord would for each.
void fetchIntoRecords(std::span<const Fetch> fetches);

// The value last stored in the record of a ModelVariable token (no request); the zero value for
// other tokens, for a name without a record and for an untyped record.
Value storedModelValue(const Token& token);

// Stores `value` into the variable named by `target`. An Identifier stores into the record of
// that name, whichever its kind, and makes a script variable record when there is none. A
// ModelVariable goes to the simulator through the link, in the type of the table's record of
// that name when there is one; no record changes.
void assignVariable(const Token& target, const Value& value);

// Compile-time hook: makes an untyped model variable record for a ModelVariable token, unless
// its name holds a substitution or the table already has the name (of either kind, any case).
void registerModelVariable(const Token& token);

// The record named by `token`'s text, through the leaf cache: the record or nullptr.
VariableRecord* recordOfToken(const Token& token);

// True while `record` holds a value fetched for the evaluation under way.
bool isCached(const VariableRecord& record);
void markCached(VariableRecord& record);
// Unmarks one record; gives 1 so that it can serve as a forEachVariable callback.
int32_t clearCached(VariableRecord& record);

}  // namespace zup
