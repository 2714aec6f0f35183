// sim/model_link.cpp: model variable reads, type queries, sets and lists over the bus, and unsolicited status.
#include "sim/model_link.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "eval/model_name.h"
#include "platform/event_loop.h"
#include "sim/link_state.h"
#include "sim/run_warnings.h"
#include "sim/status.h"

namespace zup {

namespace {

constexpr std::string_view kTypeSuffix = "@V_type";
constexpr std::string_view kUnscaledSuffix = "@V_unscaled";
constexpr int kListRequestMarker = -1;  // second item of a list request

void reportNoReply() { std::fputs("zup: failed to get model variable\n", stderr); }

// Refuses a name that would go out longer than the link's buffers take, with a message.
bool nameFits(std::string_view wireName) {
  if (wireName.size() <= kMaxWireNameLength) return true;
  std::fputs("zup: model variable name too long\n", stderr);
  return false;
}

// Waiting request of opcode 64 with the items `fill` pushes. A simulator that went away while
// it was asked is reported lost; when a simulator is back after that, it is asked once more.
template <typename Fill>
zelqMsgPort* askSimulator(const Fill& fill, std::string_view modelId) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    zelqMsgPort port;
    fill(port);
    zelqMsgPort* reply = zelqRequestBlock(port, simLink().simulatorAddress, kModelVariableOpcode, modelId,
                                          kModelRequestLimit, vyx1Event);
    if (reply != nullptr || !zelqConnected() || zelqPeerPresent(simLink().simulatorAddress)) return reply;
    if (!checkSimulator()) return nullptr;
  }
  return nullptr;
}

// The item of a reply taken as `type`; nothing for TypeUnset or a failed pop.
std::optional<Value> popAs(zelqMsgPort& reply, ValueType type) {
  switch (type) {
    case ValueType::TypeInteger: {
      int value = 0;
      if (!reply.pop(value, kPopDefault)) return std::nullopt;
      return newInteger(value);
    }
    case ValueType::TypeReal: {
      double value = 0.0;
      if (!reply.pop(value, kPopDefault)) return std::nullopt;
      return newReal(value);
    }
    case ValueType::TypeString: {
      std::string text;
      if (!reply.pop(text, kPopDefault, -1)) return std::nullopt;
      return newString(text);
    }
    case ValueType::TypeUnset:
      break;
  }
  return std::nullopt;
}

// The item of a reply taken by its own type code: 2 integer, 3 or 11 real, 7 text.
std::optional<Value> popByCode(zelqMsgPort& reply) {
  switch (reply.ctype()) {
    case kItemInteger:
      return popAs(reply, ValueType::TypeInteger);
    case kItemReal:
    case kItemRealAlt:
      return popAs(reply, ValueType::TypeReal);
    case kItemText:
      return popAs(reply, ValueType::TypeString);
    default:
      return std::nullopt;
  }
}

// The text of a type query: the name with "@V_unscaled" and what follows cut off, "@V_type" appended.
std::string typeQueryName(std::string_view name) {
  std::string query(name.substr(0, name.find(kUnscaledSuffix)));
  query += kTypeSuffix;
  return query;
}

ValueType typeOfSimulatorCode(int code) {
  if (code == kSimTypeInteger) return ValueType::TypeInteger;
  if (code == kSimTypeText) return ValueType::TypeString;
  return ValueType::TypeReal;
}

// Pushes `value` in the variable's type `type`; nothing for TypeUnset.
void pushAs(zelqMsgPort& port, ValueType type, const Value& value) {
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

}  // namespace

std::optional<Value> SimulatorLink::readModelVariable(std::string_view name,
                                                      std::string_view modelId,
                                                      std::optional<ValueType> popType) {
  if (popType == ValueType::TypeUnset) warnUntypedUse(name, modelId, UntypedUse::Read);  // it reads 0
  if (!nameFits(name)) return std::nullopt;
  zelqMsgPort* reply = askSimulator([name](zelqMsgPort& port) { port.push(name); }, modelId);
  if (!reply) {
    reportNoReply();
    return std::nullopt;
  }
  return popType ? popAs(*reply, *popType) : popByCode(*reply);
}

void SimulatorLink::writeModelVariable(std::string_view name, std::string_view modelId,
                                       std::optional<ValueType> knownType, const Value& value) {
  if (knownType == ValueType::TypeUnset) warnUntypedUse(name, modelId, UntypedUse::Write);  // sends no value
  if (!nameFits(name)) return;
  if (!knownType && !nameFits(typeQueryName(name))) return;
  const ValueType type = knownType ? *knownType : queryModelVariableType(name, modelId);
  zelqMsgPort port;
  if (type != ValueType::TypeUnset) {
    port.push(name);
    pushAs(port, type, value);
  }
  port.write(kClassSimulator, kSetVariableOpcode, modelId, 0, true);
}

double SimulatorLink::modelTime() { return zup::modelTime(); }

void SimulatorLink::requestStatus() { zup::requestStatus(true); }

int32_t SimulatorLink::modelStatus() { return zup::modelStatus(); }

void installSimulatorLink() {
  static SimulatorLink link;
  setModelLink(&link);
}

ValueType queryModelVariableType(std::string_view name, std::string_view modelId) {
  const std::string query = typeQueryName(name);
  if (!nameFits(query)) return ValueType::TypeReal;
  zelqMsgPort* reply = askSimulator([&query](zelqMsgPort& port) { port.push(std::string_view(query)); }, modelId);
  int code = 0;
  if (!reply || !reply->pop(code, kPopDefault)) return ValueType::TypeReal;
  return typeOfSimulatorCode(code);
}

void fetchNameList(StatementRecord& statement, std::string_view name) {
  statement.items.reset();
  statement.itemCount = 0;
  statement.counter = 0;
  if (!nameFits(name)) return;
  const std::string expanded = expandName(name);
  zelqMsgPort* reply = askSimulator(
      [&expanded](zelqMsgPort& port) {
        port.push(std::string_view(expanded));
        port.push(kListRequestMarker);
      },
      modelIdOf(name));
  if (!reply || reply->ctype() != kItemTextList) return;
  int count = 0;
  std::vector<std::string> texts;
  if (!reply->pop(count, texts, kPopDefault, -1)) return;
  const size_t size = texts.size();
  statement.items = std::make_unique<std::string[]>(size);
  for (size_t k = 0; k < size; ++k) statement.items[size - 1 - k] = std::move(texts[k]);
  statement.itemCount = static_cast<int32_t>(size);
  statement.counter = statement.itemCount;
}

bool onUnsolicitedStatus(zelqMsgPort* port) {
  if (!port || port->opcode() != kStatusOpcode || port->isReply()) return false;
  if (port->senderClass() != kClassSimulator) return false;
  const int simulator = simLink().simulatorAddress;
  if (simulator != 0 && port->sender() != simulator) return false;
  simLink().statusPushed = true;
  onStatusMessage(port);
  return true;
}

}  // namespace zup
