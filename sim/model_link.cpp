// sim/model_link.cpp: model variable reads, type queries, sets and lists over the bus, and unsolicited status.
#include "sim/model_link.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <numeric>
#include <span>
#include <vector>

#include "eval/model_name.h"
#include "platform/event_loop.h"
#include "sim/link_state.h"
#include "sim/read_many.h"
#include "sim/run_warnings.h"
#include "sim/set_batch.h"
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

// A waiting request: texts, an integer after them when `marker` is set, and the model id.
struct SimRequest {
  std::span<const std::string_view> texts;
  std::string_view modelId;
  std::optional<int> marker;
};

// The requests sent together, their replies taken as they come (nullptr where none came). Those a
// simulator that went away left unanswered are reported lost; when a simulator is back after
// that, they are asked of it once more (read-many requests only of one that reads many).
std::vector<std::unique_ptr<zelqMsgPort>> askSimulator(std::span<const SimRequest> requests,
                                                       int opcode = kOpRead) {
  flushModelSets();  // a read sees every earlier write
  std::vector<std::unique_ptr<zelqMsgPort>> replies(requests.size());
  std::vector<size_t> open(requests.size());
  std::iota(open.begin(), open.end(), size_t{0});
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0 && opcode == kOpReadMany && !simulatorReadsMany()) break;
    auto ports = std::make_unique<zelqMsgPort[]>(open.size());
    std::vector<zelqBatchRequest> batch;
    batch.reserve(open.size());
    for (size_t k = 0; k < open.size(); ++k) {
      const SimRequest& request = requests[open[k]];
      for (std::string_view text : request.texts) ports[k].push(text);
      if (request.marker) ports[k].push(*request.marker);
      batch.push_back({&ports[k], request.modelId});
    }
    std::vector<std::unique_ptr<zelqMsgPort>> got = zelqRequestAll(
        batch, simLink().simulatorAddress, opcode, kModelRequestLimit, vyx1Event);
    std::vector<size_t> unanswered;
    for (size_t k = 0; k < open.size(); ++k) {
      if (got[k]) {
        replies[open[k]] = std::move(got[k]);
      } else {
        unanswered.push_back(open[k]);
      }
    }
    open = std::move(unanswered);
    if (open.empty() || !zelqConnected() || zelqPeerPresent(simLink().simulatorAddress)) break;
    if (!checkSimulator()) break;
  }
  return replies;
}

std::unique_ptr<zelqMsgPort> askSimulator(std::string_view text, std::string_view modelId,
                                          std::optional<int> marker = std::nullopt) {
  const SimRequest request{std::span(&text, 1), modelId, marker};
  return std::move(askSimulator(std::span(&request, 1))[0]);
}

// What a read says before its request: an untyped variable reads 0; a name too long is refused
// (no request). Gives whether the request goes out.
bool announceRead(const ModelRead& read) {
  if (read.popType == ValueType::TypeUnset) warnUntypedUse(read.name, read.modelId, UntypedUse::Read);
  return nameFits(read.name);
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

// The value of a read from the reply's item: by the record's type, or by the item's own code.
std::optional<Value> takeValue(zelqMsgPort& reply, std::optional<ValueType> popType) {
  return popType ? popAs(reply, *popType) : popByCode(reply);
}

// What came back for one read: whether an answer came, and the value taken from it.
struct ReadAnswer {
  bool answered = false;
  std::optional<Value> value;
};

ReadAnswer answerOf(zelqMsgPort* reply, std::optional<ValueType> popType) {
  if (!reply) return {};
  return {true, takeValue(*reply, popType)};
}

// A read's value; an answer that never came is reported.
std::optional<Value> finishRead(ReadAnswer answer) {
  if (!answer.answered) reportNoReply();
  return std::move(answer.value);
}

// The reads at `places`, each in a request of its own, sent together.
void askAlone(std::span<const ModelRead> reads, std::span<const size_t> places, std::vector<ReadAnswer>& answers) {
  std::vector<SimRequest> requests;
  requests.reserve(places.size());
  for (size_t i : places) requests.push_back({std::span(&reads[i].name, 1), reads[i].modelId, std::nullopt});
  std::vector<std::unique_ptr<zelqMsgPort>> replies = askSimulator(requests);
  for (size_t k = 0; k < places.size(); ++k) answers[places[k]] = answerOf(replies[k].get(), reads[places[k]].popType);
}

// The reads at `places` in read-many requests, one per model id, sent together. Gives the places
// still to be asked alone: the entries the simulator left to that, and the requests left
// unanswered by a simulator that went and was followed by one that does not read many.
std::vector<size_t> askTogether(std::span<const ModelRead> reads, std::span<const size_t> places,
                                std::vector<ReadAnswer>& answers) {
  std::vector<ReadManyName> names;
  names.reserve(places.size());
  for (size_t i : places) names.push_back({reads[i].name, reads[i].modelId});
  const std::vector<ReadManyBatch> batches = groupReadMany(names);
  std::vector<SimRequest> requests;
  requests.reserve(batches.size());
  for (const ReadManyBatch& batch : batches) requests.push_back({batch.names, batch.modelId, std::nullopt});
  std::vector<std::unique_ptr<zelqMsgPort>> replies = askSimulator(requests, kOpReadMany);

  std::vector<size_t> alone;
  const bool singlesOnly = !simulatorReadsMany() && zelqPeerPresent(simLink().simulatorAddress);
  for (size_t b = 0; b < batches.size(); ++b) {
    const std::vector<size_t>& batchPlaces = batches[b].places;
    if (!replies[b]) {
      if (singlesOnly) {
        for (size_t place : batchPlaces) alone.push_back(places[place]);
      }
      continue;
    }
    // An entry the reply does not hold, or holds garbled, is an answer without a usable item.
    for (size_t place : batchPlaces) answers[places[place]].answered = true;
    forEachReadManyEntry(*replies[b], batchPlaces.size(), [&](size_t k, int count) {
      const size_t i = places[batchPlaces[k]];
      if (count == kReadManyAskAlone) {
        alone.push_back(i);
      } else if (count > 0) {
        answers[i].value = takeValue(*replies[b], reads[i].popType);
      }
    });
  }
  std::sort(alone.begin(), alone.end());
  return alone;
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

std::string realText(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// The value as pushAs sends it, as text: what a refusal of it is matched against.
std::string sentText(ValueType type, const Value& value) {
  switch (type) {
    case ValueType::TypeInteger: return std::to_string(static_cast<int>(value.intValue));
    case ValueType::TypeReal: return realText(value.realValue);
    case ValueType::TypeString: return std::string(valueText(value));
    case ValueType::TypeUnset: break;
  }
  return "";
}

// The refused value of a set-refused message, as sentText gives it; none without one.
std::optional<std::string> refusedValueText(zelqMsgPort& port) {
  switch (port.ctype()) {
    case kItemInteger: {
      int value = 0;
      if (port.pop(value, kPopDefault)) return std::to_string(value);
      break;
    }
    case kItemReal:
    case kItemRealAlt: {
      double value = 0.0;
      if (port.pop(value, kPopDefault)) return realText(value);
      break;
    }
    case kItemText: {
      std::string value;
      if (port.pop(value, kPopDefault, -1)) return value;
      break;
    }
    default:
      break;
  }
  return std::nullopt;
}

// The items of a named message: integers, reals and texts as they are; an untyped value carries
// nothing.
void pushItems(zelqMsgPort& port, std::span<const Value> items) {
  for (const Value& value : items) {
    switch (value.type) {
      case ValueType::TypeInteger: port.push(static_cast<int>(value.intValue)); break;
      case ValueType::TypeReal: port.push(value.realValue); break;
      case ValueType::TypeString: port.push(value.text); break;
      case ValueType::TypeUnset: break;
    }
  }
}

// The first item of a named request's reply: integer, real (code 3) or text; nothing for any
// other item or a failed pop.
std::optional<Value> firstReplyItem(zelqMsgPort& reply) {
  switch (reply.ctype()) {
    case kItemInteger: return popAs(reply, ValueType::TypeInteger);
    case kItemReal: return popAs(reply, ValueType::TypeReal);
    case kItemText: return popAs(reply, ValueType::TypeString);
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<Value> SimulatorLink::readModelVariable(std::string_view name,
                                                      std::string_view modelId,
                                                      std::optional<ValueType> popType) {
  const ModelRead read{name, modelId, popType};
  if (!announceRead(read)) return std::nullopt;
  return finishRead(answerOf(askSimulator(name, modelId).get(), popType));
}

// The requests go out together (in read-many requests when the simulator takes them); what each
// read says, and its value, follow in the reads' order once the replies are in.
std::vector<std::optional<Value>> SimulatorLink::readModelVariables(std::span<const ModelRead> reads) {
  std::vector<size_t> places;
  places.reserve(reads.size());
  for (size_t i = 0; i < reads.size(); ++i) {
    if (reads[i].name.size() <= kMaxWireNameLength) places.push_back(i);
  }
  std::vector<ReadAnswer> answers(reads.size());
  if (simulatorReadsMany()) places = askTogether(reads, places, answers);
  askAlone(reads, places, answers);
  std::vector<std::optional<Value>> values(reads.size());
  for (size_t i = 0; i < reads.size(); ++i) {
    if (announceRead(reads[i])) values[i] = finishRead(std::move(answers[i]));
  }
  return values;
}

void SimulatorLink::writeModelVariable(std::string_view name, std::string_view modelId,
                                       std::optional<ValueType> knownType, const Value& value) {
  if (knownType == ValueType::TypeUnset) warnUntypedUse(name, modelId, UntypedUse::Write);  // sends no value
  if (!nameFits(name)) return;
  if (!knownType && !nameFits(typeQueryName(name))) return;
  const ValueType type = knownType ? *knownType : queryModelVariableType(name, modelId);
  if (type != ValueType::TypeUnset) noteModelWrite(name, modelId, sentText(type, value));
  if (type != ValueType::TypeUnset && simulatorSetsMany()) {
    holdModelSet(name, modelId, type, value);
    return;
  }
  flushModelSets();
  zelqMsgPort port;
  if (type != ValueType::TypeUnset) {
    port.push(name);
    pushAsType(port, type, value);
  }
  port.write(kClassSimulator, kOpSet, modelId, 0, true);
}

void SimulatorLink::flushWrites() { flushModelSets(); }

double SimulatorLink::modelTime() { return zup::modelTime(); }

void SimulatorLink::requestStatus() { zup::requestStatus(true); }

int32_t SimulatorLink::modelStatus() { return zup::modelStatus(); }

void SimulatorLink::sendMessage(int opcode, std::string_view modelId, std::span<const Value> items) {
  flushModelSets();
  zelqMsgPort port;
  pushItems(port, items);
  port.write(kClassSimulator, opcode, modelId, 0, true);
}

std::optional<Value> SimulatorLink::requestMessage(int opcode, std::string_view modelId, std::span<const Value> items) {
  flushModelSets();
  zelqMsgPort port;
  pushItems(port, items);
  zelqMsgPort* reply = zelqRequestBlock(port, simLink().simulatorAddress, opcode, modelId, kModelRequestLimit, vyx1Event);
  if (reply == nullptr) return std::nullopt;
  return firstReplyItem(*reply);
}

void installSimulatorLink() {
  static SimulatorLink link;
  setModelLink(&link);
}

ValueType queryModelVariableType(std::string_view name, std::string_view modelId) {
  const std::string query = typeQueryName(name);
  if (!nameFits(query)) return ValueType::TypeReal;
  std::unique_ptr<zelqMsgPort> reply = askSimulator(query, modelId);
  int code = 0;
  if (!reply || !reply->pop(code, kPopDefault)) return ValueType::TypeReal;
  return typeOfSimulatorCode(code);
}

void fetchNameList(StatementRecord& statement, std::string_view name) {
  LoopState& loop = statement.loopState();
  loop.items.reset();
  loop.itemCount = 0;
  loop.counter = 0;
  if (!nameFits(name)) return;
  const std::string expanded = expandName(name);
  std::unique_ptr<zelqMsgPort> reply = askSimulator(expanded, modelIdOf(name), kListRequestMarker);
  if (!reply || reply->ctype() != kItemTextList) return;
  int count = 0;
  std::vector<std::string> texts;
  if (!reply->pop(count, texts, kPopDefault, -1)) return;
  const size_t size = texts.size();
  loop.items = std::make_unique<std::string[]>(size);
  for (size_t k = 0; k < size; ++k) loop.items[size - 1 - k] = std::move(texts[k]);
  loop.itemCount = static_cast<int32_t>(size);
  loop.counter = loop.itemCount;
}

bool onUnsolicitedStatus(zelqMsgPort* port) {
  if (!port || port->opcode() != kOpStatus || port->isReply()) return false;
  if (port->senderClass() != kClassSimulator) return false;
  const int simulator = simLink().simulatorAddress;
  if (simulator != 0 && port->sender() != simulator) return false;
  simLink().statusPushed = true;
  onStatusMessage(port);
  return true;
}

bool onSetRefused(zelqMsgPort* port) {
  if (!port || port->opcode() != kOpSetRefused || port->isReply()) return false;
  if (port->senderClass() != kClassSimulator) return false;
  const int simulator = simLink().simulatorAddress;
  if (simulator != 0 && port->sender() != simulator) return false;
  std::string name;
  std::string reason;
  if (port->ctype() != kItemText || !port->pop(name, kPopDefault, -1)) return false;
  if (port->ctype() != kItemText || !port->pop(reason, kPopDefault, -1)) return false;
  warnRefusedSet(name, port->modelId(), reason, refusedValueText(*port));
  return true;
}

}  // namespace zup
