// sim/start_check.cpp: typing the registered model variables at start and reporting the unknown ones.
#include "sim/start_check.h"

#include <cstdio>
#include <string>

#include "eval/model_name.h"
#include "platform/event_loop.h"
#include "sim/link_state.h"
#include "sim/model_link.h"
#include "sim/run_warnings.h"

namespace zup {

namespace {

bool isUntyped(const VariableRecord& record) { return record.value.type == ValueType::TypeUnset; }

// Waits, dispatching events, until every reply has come or the wait limit has passed.
void awaitTypeReplies() {
  SimLinkState& link = simLink();
  if (link.pendingTypeReplies == 0) return;
  const int64_t noted = link.wallSeconds();
  do {
    vyx1Event();
  } while (link.pendingTypeReplies != 0 && link.wallSeconds() - noted <= kTypeCheckWaitSeconds);
}

void reportUntyped() {
  std::fputs("\nzup: The following model variables are not known,\n", stderr);
  std::fputs("     or have invalid types:\n\n", stderr);
  forEachVariable([](VariableRecord& record) {
    if (isUntyped(record)) std::fprintf(stderr, " {%s}\n", record.name.c_str());
    return 1;
  });
}

}  // namespace

bool typeModelVariables() {
  simLink().pendingTypeReplies = 0;
  forEachVariable(requestVariableType);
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
  if (name.size() > kMaxWireNameLength) {
    std::fputs("zup: model variable name too long\n", stderr);
    return 1;
  }
  zelqMsgPort port;
  port.push(name);
  // Only a request that went out is waited for; one that could not be sent has no reply to come.
  if (zelqRequest(port, simLink().simulatorAddress, kModelVariableOpcode, modelIdOf(record.name),
                  onVariableTypeReply, &record)) {
    ++simLink().pendingTypeReplies;
  }
  return 1;
}

void onVariableTypeReply(zelqMsgPort* reply, void* data, int) {
  --simLink().pendingTypeReplies;
  if (!reply || !data) return;
  VariableRecord& record = *static_cast<VariableRecord*>(data);
  // The type follows the item's code even when its pop fails; the value is then zero (or empty).
  switch (reply->ctype()) {
    case kItemInteger: {
      int value = 0;
      reply->pop(value, kPopDefault);
      storeValue(record, newInteger(value));
      break;
    }
    case kItemReal:
    case kItemRealAlt: {
      double value = 0.0;
      reply->pop(value, kPopDefault);
      storeValue(record, newReal(value));
      break;
    }
    case kItemText: {
      std::string text;
      reply->pop(text, kPopDefault, -1);
      storeValue(record, newString(text));
      break;
    }
    default:
      break;
  }
}

}  // namespace zup
