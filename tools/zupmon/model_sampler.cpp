// tools/zupmon/model_sampler.cpp: non-blocking status and variable requests, matched to their handlers by token.
#include "tools/zupmon/model_sampler.h"

#include "platform/msg_port.h"
#include "platform/protocol.h"

namespace zup {

namespace {

constexpr char kBlankModelId[] = "   ";
constexpr auto kStatusPatience = std::chrono::seconds(2);  // then a lost answer is given up

ModelSampler* activeSampler = nullptr;  // the one sampler the reply callback reaches

void onReply(zelqMsgPort* reply, void* data, int) {
  if (!activeSampler || !reply) return;
  activeSampler->replied(reinterpret_cast<uintptr_t>(data), readMessage(reply->opcode(), *reply));
}

}  // namespace

std::optional<std::pair<double, int>> readStatusItems(const std::vector<Item>& items) {
  size_t first = 0;
  if (!items.empty() && std::holds_alternative<int>(items[0])) first = 2;  // count, then the first model's id
  if (items.size() < first + 5) return std::nullopt;
  const double* time = std::get_if<double>(&items[first]);
  const int* status = std::get_if<int>(&items[first + 1]);
  if (!time || !status) return std::nullopt;
  return std::make_pair(*time, *status);
}

ModelSampler::ModelSampler() { activeSampler = this; }

ModelSampler::~ModelSampler() {
  if (activeSampler == this) activeSampler = nullptr;
}

uintptr_t ModelSampler::remember(std::function<void(const Message&)> handler) {
  uintptr_t token = nextToken_++;
  waiting_[token] = std::move(handler);
  return token;
}

void ModelSampler::replied(uintptr_t token, const Message& reply) {
  auto found = waiting_.find(token);
  if (found == waiting_.end()) return;
  std::function<void(const Message&)> handler = std::move(found->second);
  waiting_.erase(found);
  if (token == statusToken_) statusToken_ = 0;
  handler(reply);
}

bool ModelSampler::requestStatus(StatusHandler handler) {
  auto now = std::chrono::steady_clock::now();
  if (statusToken_ != 0 && now - statusSent_ < kStatusPatience) return false;
  waiting_.erase(statusToken_);
  uintptr_t token = remember([handler = std::move(handler)](const Message& reply) {
    if (auto status = readStatusItems(reply.items)) handler(status->first, status->second);
  });
  zelqMsgPort out;
  if (!zelqRequest(out, kClassSimulator, kOpStatus, kBlankModelId, onReply, reinterpret_cast<void*>(token))) {
    waiting_.erase(token);
    return false;
  }
  statusToken_ = token;
  statusSent_ = now;
  return true;
}

bool ModelSampler::read(const std::string& name, ValueHandler handler) {
  // "ABC|NAME" reads NAME of model ABC, as zup's {ABC|NAME} does.
  bool prefixed = name.size() > 4 && name[3] == '|';
  std::string modelId = prefixed ? name.substr(0, 3) : kBlankModelId;
  uintptr_t token = remember([handler = std::move(handler)](const Message& reply) {
    handler(reply.items.empty() ? std::nullopt : std::optional<Item>(reply.items.front()));
  });
  zelqMsgPort out;
  out.push(prefixed ? std::string_view(name).substr(4) : std::string_view(name));
  if (!zelqRequest(out, kClassSimulator, kOpRead, modelId, onReply, reinterpret_cast<void*>(token))) {
    waiting_.erase(token);
    return false;
  }
  return true;
}

}  // namespace zup
