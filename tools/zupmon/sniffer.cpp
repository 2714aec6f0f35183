// tools/zupmon/sniffer.cpp: a read-only MQTT subscriber to a whole namespace, decoding every frame.
#include "tools/zupmon/sniffer.h"

#include <mosquitto.h>

#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "platform/bus_frame.h"
#include "platform/bus_options.h"
#include "platform/event_loop.h"
#include "tools/common/journal.h"
#include "tools/common/json_text.h"
#include "tools/common/opcode_names.h"
#include "platform/signal_pipe.h"

namespace zup {

namespace {

using nlohmann::json;

constexpr int kKeepAliveSeconds = 30;
constexpr int kServiceMs = 1000;  // keepalive pings and write-outs between readable events
constexpr int kPacketsPerRead = 64;

const char* itemTypeName(int code) {
  switch (code) {
    case 2: return "integer";
    case 3:
    case 11: return "real";
    case 7: return "text";
    case 18: return "list";
  }
  return "unknown";
}

json itemJson(const BusItem& item) {
  json out = {{"type", itemTypeName(item.type)}, {"code", item.type}};
  std::visit([&out](const auto& value) { out["value"] = value; }, item.value);
  return out;
}

const char* frameKind(const BusFrame& frame) {
  if (frame.isControl()) return "control";
  if (frame.isReply()) return "reply";
  return frame.requestId != 0 ? "request" : "message";
}

}  // namespace

std::string BusSniffer::describe(std::string_view topic, std::string_view payload, double wall) {
  json out = {{"time", wall}};
  std::optional<TopicParts> parts = parseTopic(instance_, topic);
  if (!parts) {
    out["topic"] = topic;
    out["kind"] = "unknown topic";
    out["bytes"] = payload.size();
    return dumpJson(out);
  }
  bool presence = parts->kind == TopicParts::Kind::Presence;
  // A frame on a sender's shared topic goes to everyone who follows it: no one receiver.
  bool shared = parts->kind == TopicParts::Kind::Shared;
  auto classOf = [this](const std::string& id) -> json {
    auto found = classes_.find(id);
    return found == classes_.end() ? json(nullptr) : json(found->second);
  };
  out["sender"] = parts->from;
  if (presence && payload.empty()) {
    // An empty retained payload is a clean leave or the will of a client that went away.
    out["kind"] = "leave";
    out["classes"] = {{"sender", parts->peerClass}};
    classes_.erase(parts->from);
    return dumpJson(out);
  }
  // A presence counts by its topic, as for the peers: the class is the one the broker let it announce.
  if (presence) classes_[parts->from] = parts->peerClass;
  out["receiver"] = presence || shared ? json(nullptr) : json(parts->to);
  if (shared) out["shared"] = true;
  std::optional<BusFrame> frame = decodeFrame(payload);
  if (!frame) {
    out["kind"] = "malformed";
    out["bytes"] = payload.size();
    return dumpJson(out);
  }
  out["kind"] = presence ? "presence" : frameKind(*frame);
  out["classes"] = {{"sender", classOf(parts->from)},
                    {"receiver", presence || shared ? json(nullptr) : classOf(parts->to)}};
  out["opcode"] = frame->opcode;
  out["name"] = frame->isControl() ? controlOpcodeName(frame->opcode) : opcodeName(frame->opcode);
  out["request_id"] = frame->requestId;
  out["sequence"] = frame->sequence != 0 ? json(frame->sequence) : json(nullptr);
  out["model"] = std::string(frame->modelIdText());
  out["msg_time"] = frame->msgTime;
  json items = json::array();
  for (const BusItem& item : frame->items) items.push_back(itemJson(item));
  out["items"] = std::move(items);
  return dumpJson(out);
}

namespace {

struct MosquittoDeleter {
  void operator()(mosquitto* m) const { mosquitto_destroy(m); }
};

struct SniffState {
  BusSniffer sniffer;
  bool lost = false;
};

void onSniffedMessage(mosquitto*, void* self, const mosquitto_message* message) {
  auto* state = static_cast<SniffState*>(self);
  std::string_view payload(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen));
  std::cout << state->sniffer.describe(message->topic, payload, wallClockSeconds()) << '\n';
}

// The subscription is in place: from here on nothing under the namespace is missed.
void onSubscribed(mosquitto*, void*, int, int, const int*) {
  std::cerr << "zupmon: sniffing" << std::endl;
}

// Keeps the link alive and notices its loss; re-arms itself.
void serviceLink(mosquitto* m, SniffState& state) {
  if (mosquitto_want_write(m)) mosquitto_loop_write(m, 1);
  if (mosquitto_loop_misc(m) != MOSQ_ERR_SUCCESS) state.lost = true;
  if (state.lost) {
    vyxQuitLoop();
    return;
  }
  vyxAddTimeout(kServiceMs, [m, &state] { serviceLink(m, state); });
}

}  // namespace

int runSniffer(const std::vector<std::string>& args) {
  BusOptions options = busOptionsFrom(args);
  mosquitto_lib_init();
  // Its own client id, no will and no presence: the sniffer is invisible to the peers.
  std::string clientId = makeClientId(0) + "-sniff";
  SniffState state{BusSniffer(options.instance)};
  std::unique_ptr<mosquitto, MosquittoDeleter> m(mosquitto_new(clientId.c_str(), true, &state));
  if (!m || mosquitto_connect(m.get(), options.broker.host.c_str(), options.broker.port, kKeepAliveSeconds) !=
                MOSQ_ERR_SUCCESS) {
    std::cerr << "zupmon: no message bus reachable" << std::endl;
    return 1;
  }
  mosquitto_message_callback_set(m.get(), onSniffedMessage);
  mosquitto_subscribe_callback_set(m.get(), onSubscribed);
  // Everything under the namespace: every inbox and every presence. QoS 0, as the peers send.
  std::string filter = "zelq/" + escapeTopicLevel(options.instance) + "/#";
  if (mosquitto_subscribe(m.get(), nullptr, filter.c_str(), 0) != MOSQ_ERR_SUCCESS) {
    std::cerr << "zupmon: cannot subscribe to " << filter << std::endl;
    return 1;
  }
  SignalPipe signals;
  if (!signals.open()) {
    std::cerr << "zupmon: cannot watch for signals" << std::endl;
    return 1;
  }
  vyxInitialize("zupmon", nullptr, 0, 0);
  int socket = mosquitto_socket(m.get());
  vyxWatchInput(socket, [&] {
    if (mosquitto_loop_read(m.get(), kPacketsPerRead) != MOSQ_ERR_SUCCESS) state.lost = true;
    std::cout.flush();
    if (state.lost) vyxQuitLoop();
  });
  vyxWatchInput(signals.readFd(), [&signals] {
    if (signals.take()) vyxQuitLoop();
  });
  serviceLink(m.get(), state);
  vyxMainLoop();
  vyxUnwatchInput(socket);
  vyxUnwatchInput(signals.readFd());
  std::cout.flush();
  if (state.lost) {
    std::cerr << "zupmon: lost the message bus" << std::endl;
    return 1;
  }
  mosquitto_disconnect(m.get());
  return 0;
}

}  // namespace zup
