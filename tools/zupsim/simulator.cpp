// tools/zupsim/simulator.cpp: reads, type queries, lists, sets, status and named replies.
#include "tools/zupsim/simulator.h"

#include "tools/zupsim/plant.h"

namespace zup {

namespace {

constexpr size_t kReadManyReplyBytes = 1000 * 1000;  // items of one read-many reply, inside the bus's 1 MiB frame

const std::string* firstText(const Message& message) {
  return message.items.empty() ? nullptr : std::get_if<std::string>(&message.items[0]);
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The items of one model's status: model time, status and three reals that zup does not read
// (we put the clock speed, the push interval and 0 there).
void appendStatus(std::vector<Item>& items, double time, int status, const ModelSpec& description) {
  items.emplace_back(time);
  items.emplace_back(status);
  items.emplace_back(description.speed);
  items.emplace_back(description.pushInterval);
  items.emplace_back(0.0);
}

}  // namespace

std::string_view stripPrefix(std::string_view name) {
  return name.size() >= 5 && name[3] == '|' ? name.substr(4) : name;
}

Simulator::Simulator(ModelSpec description, double wallStart)
    : spec_(std::move(description)), clock_(spec_.start, spec_.speed, wallStart), modelTime_(spec_.start) {}

void Simulator::advanceTo(double wallSeconds) {
  double next = clock_.at(wallSeconds);
  if (!(next > modelTime_)) return;  // the model clock never runs backwards
  for (ModelSection& model : spec_.models) {
    if (model.plant) advancePlant(model, next - modelTime_);
  }
  modelTime_ = next;
}

std::vector<std::string> Simulator::resolveReplies(const std::function<int(std::string_view)>& find) {
  std::vector<std::string> unknown;
  for (ReplySpec& reply : spec_.replies) {
    if (reply.opcode != 0) continue;
    reply.opcode = find(reply.name);
    if (reply.opcode == 0) unknown.push_back(reply.name);
  }
  return unknown;
}

ModelSection* Simulator::modelFor(std::string_view modelId) {
  if (spec_.models.size() == 1) return &spec_.models.front();
  return spec_.findModel(modelId);
}

const Variable* Simulator::variable(std::string_view modelId, std::string_view name) const {
  const ModelSection* model = const_cast<Simulator*>(this)->modelFor(modelId);
  if (!model) return nullptr;
  auto it = model->variables.find(std::string(name));
  return it == model->variables.end() ? nullptr : &it->second;
}

int Simulator::statusOf(const ModelSection& model) const {
  const StatusSchedule& schedule = model.schedule ? *model.schedule : spec_.defaultSchedule;
  return schedule.statusAt(modelTime_);
}

std::vector<Item> Simulator::statusItems() const {
  std::vector<Item> items;
  if (spec_.models.size() == 1 && !spec_.multiForm) {
    appendStatus(items, modelTime_, statusOf(spec_.models.front()), spec_);
    return items;
  }
  items.emplace_back(static_cast<int>(spec_.models.size()));
  for (const ModelSection& model : spec_.models) {
    items.emplace_back(model.id);
    appendStatus(items, modelTime_, statusOf(model), spec_);
  }
  return items;
}

std::optional<std::vector<Item>> Simulator::handle(const Message& message) {
  if (message.opcode == kOpSet) {
    applySet(message);
    return std::nullopt;
  }
  if (mute_) return std::nullopt;
  if (message.opcode == kOpStatus) return statusItems();
  if (message.opcode == kOpRead) {
    bool isList = message.items.size() == 2 && std::get_if<int>(&message.items[1]) &&
                  std::get<int>(message.items[1]) == -1;
    return isList ? answerList(message) : answerRead(message);
  }
  if (message.opcode == kOpReadMany) return answerReadMany(message);
  return answerNamed(message);
}

// read -> name | name "@V_type"; an unknown name gets an answer without items.
std::optional<std::vector<Item>> Simulator::answerRead(const Message& message) {
  const std::string* name = firstText(message);
  if (!name) return std::nullopt;
  bool typeQuery = endsWith(*name, kTypeSuffix);
  std::string_view base = typeQuery ? std::string_view(*name).substr(0, name->size() - kTypeSuffix.size())
                                    : std::string_view(*name);
  const Variable* found = variable(message.modelId, base);
  if (!found && base.find(kUnscaledSuffix) != std::string_view::npos) {
    base = base.substr(0, base.find(kUnscaledSuffix));  // our values have no scaling
    found = variable(message.modelId, base);
  }
  if (isSilent(base)) return std::nullopt;
  if (!found) return std::vector<Item>{};
  if (typeQuery) return std::vector<Item>{static_cast<int>(found->type)};
  return std::vector<Item>{itemOf(*found)};
}

// read many -> names; per name a count and the items its read gets, all at this model time. A name
// its read would not answer (silenced, not a text), or whose answer would take the reply past
// kReadManyReplyBytes, gets the count -1: the asker reads it on its own.
std::optional<std::vector<Item>> Simulator::answerReadMany(const Message& message) {
  std::vector<Item> items;
  size_t bytes = 0;
  Message read;
  read.opcode = kOpRead;
  read.modelId = message.modelId;
  for (const Item& name : message.items) {
    read.items.assign(1, name);
    std::optional<std::vector<Item>> answer = answerRead(read);
    const size_t answerBytes = answer ? itemBytes(*answer) : 0;
    bytes += 5;  // the entry's count
    if (!answer || bytes + answerBytes > kReadManyReplyBytes) {
      items.emplace_back(-1);
      continue;
    }
    bytes += answerBytes;
    items.emplace_back(static_cast<int>(answer->size()));
    items.insert(items.end(), answer->begin(), answer->end());
  }
  return items;
}

// list -> name (with its model id prefix) and the integer -1; answered by a list of texts.
std::optional<std::vector<Item>> Simulator::answerList(const Message& message) {
  const std::string* name = firstText(message);
  if (!name) return std::nullopt;
  std::string_view base = stripPrefix(*name);
  if (isSilent(base)) return std::nullopt;
  ModelSection* model = modelFor(message.modelId);
  if (!model) return std::vector<Item>{};
  auto it = model->lists.find(std::string(base));
  if (it == model->lists.end()) return std::vector<Item>{};
  return std::vector<Item>{it->second};
}

std::optional<std::vector<Item>> Simulator::answerNamed(const Message& message) const {
  for (const ReplySpec& reply : spec_.replies) {
    if (reply.opcode == message.opcode) return reply.items;
  }
  return std::nullopt;
}

// set -> name value; a set of an unknown name, or without a value, changes nothing.
void Simulator::applySet(const Message& message) {
  const std::string* name = firstText(message);
  if (!name || message.items.size() < 2) return;
  ModelSection* model = modelFor(message.modelId);
  if (!model) return;
  auto it = model->variables.find(*name);
  if (it != model->variables.end()) assignItem(it->second, message.items[1]);
}

}  // namespace zup
