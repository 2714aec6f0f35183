// sim/set_batch.h: model writes of one pass held back and sent as one set-many message (opcode 50).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "eval/value.h"
#include "platform/msg_port.h"
#include "platform/protocol.h"

namespace zup {

// A simulator whose presence announces kFeatureSetMany takes many sets in one message: the items
// are, per set in the order written, the name (text) and the value (in the variable's type), all
// of one model id. Sets for it are held here and go out together at the first of:
//   - any other message or request to the simulator (a read sees every earlier write);
//   - the next dispatch of the event loop, so before any wait, any status is taken in, any timer
//     runs and the run ends: model time never moves in the run's view while a set is held;
//   - kHeldSetStatements statements after the first held set (a long computation holds nothing long);
//   - a set of another model id, an untyped set (sent alone, as before), kMaxHeldSets sets or
//     kMaxHeldSetBytes of items.
// One held set goes out as a plain set (opcode 48). A simulator without the feature gets every
// set at once, alone, as before.
inline constexpr size_t kMaxHeldSets = 512;
inline constexpr size_t kMaxHeldSetBytes = 64 * 1024;
inline constexpr int32_t kHeldSetStatements = 64;

// How many sets are held now: read by the statement loop (noteRunLine) for every statement.
inline int32_t heldSetCount = 0;

// Whether the simulator at simulatorAddress announced that it takes opcode 50.
bool simulatorSetsMany();

// Holds a set of `name` (prefix removed, at most kMaxWireNameLength characters) in model
// `modelId` with `value` in the variable's type `type` (not TypeUnset), for a simulator that sets
// many; sends what was held first when it cannot go with it.
void holdModelSet(std::string_view name, std::string_view modelId, ValueType type, const Value& value);

// Sends the held sets now: one set-many message to the simulator (one plain set when only one is
// held, plain sets to the simulator's class when it no longer takes many). Nothing when none is held.
void flushModelSets();

// A statement begins while sets are held: after kHeldSetStatements of them the sets go out.
void countHeldSetStatement();

// Pushes `value` in the variable's type `type`; nothing for TypeUnset.
void pushAsType(zelqMsgPort& port, ValueType type, const Value& value);

// Forgets what is held without sending it (tests, with resetSimLink).
void resetHeldSets();

}  // namespace zup
