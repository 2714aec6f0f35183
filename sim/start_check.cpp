// sim/start_check.cpp: typing the registered model variables at start and reporting the unknown ones.
#include "sim/start_check.h"

#include <cstdio>
#include <string>
#include <vector>

#include "eval/model_name.h"
#include "platform/event_loop.h"
#include "sim/link_state.h"
#include "sim/model_link.h"
#include "sim/read_many.h"
#include "sim/set_batch.h"
#include "sim/run_warnings.h"
#include "sim/status.h"

namespace zup {

namespace {

bool isUntyped(const VariableRecord& record) { return record.value.type == ValueType::TypeUnset; }

// Waits, dispatching events, until every reply has come or the wait limit has passed.
void awaitTypeReplies() {
  SimLinkState& link = simLink();
  if (link.pendingTypeReplies == 0) return;
  wakeMessageTick();  // the tick hands the replies out, and wakes the wait to look at the clock
  const int64_t noted = link.wallSeconds();
  do {
    vyx1Event();
  } while (link.pendingTypeReplies != 0 && link.wallSeconds() - noted <= kTypeCheckWaitSeconds);
}

void reportUntyped() {
  std::fputs("\nzup: The following model variables are not known,\n", stderr);
  std::fputs("     or have invalid types:\n\n", stderr);
  forEachVariable([](VariableRecord& record) {
    if (isUntyped(record)) std::fprintf(stderr, " {%s}\n", record.name.data());  // the table ends every name with a NUL
    return 1;
  });
}

// Whether the record's name goes out as it is; a longer one is refused with a message.
bool typeNameFits(std::string_view name) {
  if (name.size() <= kMaxWireNameLength) return true;
  std::fputs("zup: model variable name too long\n", stderr);
  return false;
}

// The type of `record` from the reply item at the port's position: 2 integer, 3 or 11 real, 7
// text; any other item leaves it untyped. The type follows the item's code even when its pop
// fails; the value is then zero (or empty).
void typeFromItem(zelqMsgPort& reply, VariableRecord& record) {
  switch (reply.ctype()) {
    case kItemInteger: {
      int value = 0;
      reply.pop(value, kPopDefault);
      storeValue(record, newInteger(value));
      break;
    }
    case kItemReal:
    case kItemRealAlt: {
      double value = 0.0;
      reply.pop(value, kPopDefault);
      storeValue(record, newReal(value));
      break;
    }
    case kItemText: {
      std::string text;
      reply.pop(text, kPopDefault, -1);
      storeValue(record, newString(text));
      break;
    }
    default:
      break;
  }
}

// Reply handler of a read-many request of the check: types each record from its entry; one the
// simulator left to a single read is asked that way.
void onVariableTypesReply(zelqMsgPort* reply, void* key, int) {
  SimLinkState& link = simLink();
  --link.pendingTypeReplies;
  auto batch = link.typeBatches.find(reinterpret_cast<uintptr_t>(key));
  if (batch == link.typeBatches.end()) return;
  const std::vector<VariableRecord*> records = std::move(batch->second);
  link.typeBatches.erase(batch);
  if (!reply) return;
  forEachReadManyEntry(*reply, records.size(), [&](size_t k, int count) {
    if (count == kReadManyAskAlone) {
      requestVariableType(*records[k]);
    } else if (count > 0) {
      typeFromItem(*reply, *records[k]);
    }
  });
}

// The untyped records in read-many requests, one per model id (in the walk order), sent without
// waiting; each request sent is counted.
void requestVariableTypesTogether() {
  std::vector<VariableRecord*> records;
  std::vector<ReadManyName> names;
  forEachVariable([&](VariableRecord& record) {
    const std::string_view name = stripModelId(record.name);
    if (isUntyped(record) && typeNameFits(name)) {
      records.push_back(&record);
      names.push_back({name, modelIdOf(record.name)});
    }
    return 1;
  });
  SimLinkState& link = simLink();
  for (const ReadManyBatch& batch : groupReadMany(names)) {
    zelqMsgPort port;
    pushNames(port, batch);
    const uintptr_t key = ++link.lastTypeBatch;
    std::vector<VariableRecord*>& asked = link.typeBatches[key];
    for (size_t place : batch.places) asked.push_back(records[place]);
    if (zelqRequest(port, link.simulatorAddress, kOpReadMany, batch.modelId, onVariableTypesReply,
                    reinterpret_cast<void*>(key))) {
      ++link.pendingTypeReplies;
    } else {
      link.typeBatches.erase(key);
    }
  }
}

}  // namespace

bool typeModelVariables() {
  flushModelSets();
  simLink().pendingTypeReplies = 0;
  if (simulatorReadsMany()) {
    requestVariableTypesTogether();
  } else {
    forEachVariable(requestVariableType);
  }
  awaitTypeReplies();
  runWarnings().typeCheckRan = true;
  return forEachVariable([](VariableRecord& record) { return isUntyped(record) ? 0 : 1; }) != 0;
}

int32_t checkModelVariables() {
  if (typeModelVariables()) return 1;
  reportUntyped();
  return 0;
}

int32_t requestVariableType(VariableRecord& record) {
  if (!isUntyped(record)) return 1;
  const std::string_view name = stripModelId(record.name);
  if (!typeNameFits(name)) return 1;
  zelqMsgPort port;
  port.push(name);
  // Only a request that went out is waited for; one that could not be sent has no reply to come.
  if (zelqRequest(port, simLink().simulatorAddress, kOpRead, modelIdOf(record.name),
                  onVariableTypeReply, &record)) {
    ++simLink().pendingTypeReplies;
  }
  return 1;
}

void onVariableTypeReply(zelqMsgPort* reply, void* data, int) {
  --simLink().pendingTypeReplies;
  if (!reply || !data) return;
  typeFromItem(*reply, *static_cast<VariableRecord*>(data));
}

}  // namespace zup
