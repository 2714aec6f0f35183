// sim/set_batch.cpp: holding a pass's model writes and sending them as one set-many message.
#include "sim/set_batch.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/event_loop.h"
#include "sim/link_state.h"

namespace zup {

namespace {

struct HeldSet {
  std::string name;
  ValueType type;
  Value value;
};

// The sets held for the simulator, all of one model id, in the order written.
struct HeldSets {
  std::vector<HeldSet> sets;
  std::string modelId;
  size_t bytes = 0;             // the items' size on the wire, roughly
  int32_t statements = 0;       // statements begun since the first set was held
  vyxTimeoutId flushTimer = 0;  // the flush at the next dispatch; 0 while none is armed
};

HeldSets held;

size_t wireBytes(std::string_view name, ValueType type, const Value& value) {
  const size_t valueBytes = type == ValueType::TypeString ? 5 + valueText(value).size() : 9;
  return 5 + name.size() + valueBytes;
}

void sendAlone(const HeldSet& set, std::string_view modelId) {
  zelqMsgPort port;
  port.push(std::string_view(set.name));
  pushAsType(port, set.type, set.value);
  port.write(kClassSimulator, kOpSet, modelId, 0, true);
}

}  // namespace

bool simulatorSetsMany() {
  const int simulator = simLink().simulatorAddress;
  return simulator != 0 && (zelqPeerFeatures(simulator) & kFeatureSetMany) != 0;
}

void pushAsType(zelqMsgPort& port, ValueType type, const Value& value) {
  switch (type) {
    case ValueType::TypeInteger:
      port.push(static_cast<int>(value.intValue));
      break;
    case ValueType::TypeReal:
      port.push(value.realValue);
      break;
    case ValueType::TypeString:
      port.push(std::string_view(valueText(value)));
      break;
    case ValueType::TypeUnset:
      break;
  }
}

void holdModelSet(std::string_view name, std::string_view modelId, ValueType type, const Value& value) {
  const size_t bytes = wireBytes(name, type, value);
  if (!held.sets.empty() && (held.modelId != modelId || held.bytes + bytes > kMaxHeldSetBytes)) flushModelSets();
  if (held.sets.empty()) {
    held.modelId = std::string(modelId);
    held.flushTimer = vyxAddTimeout(0, [] {
      held.flushTimer = 0;
      flushModelSets();
    });
  }
  held.sets.push_back(HeldSet{std::string(name), type, value});
  held.bytes += bytes;
  heldSetCount = static_cast<int32_t>(held.sets.size());
  if (held.sets.size() >= kMaxHeldSets) flushModelSets();
}

void flushModelSets() {
  if (held.sets.empty()) return;
  // Taken out first: a send that waits (an outage) runs timers, and a ramp step there holds anew.
  HeldSets out = std::exchange(held, HeldSets{});
  heldSetCount = 0;
  if (out.flushTimer != 0) vyxCancelTimeout(out.flushTimer);
  if (out.sets.size() == 1 || !simulatorSetsMany()) {
    for (const HeldSet& set : out.sets) sendAlone(set, out.modelId);
    return;
  }
  zelqMsgPort port;
  for (const HeldSet& set : out.sets) {
    port.push(std::string_view(set.name));
    pushAsType(port, set.type, set.value);
  }
  port.write(simLink().simulatorAddress, kOpSetMany, out.modelId, 0, true);
}

void countHeldSetStatement() {
  if (++held.statements >= kHeldSetStatements) flushModelSets();
}

void resetHeldSets() {
  held = HeldSets{};
  heldSetCount = 0;
}

}  // namespace zup
