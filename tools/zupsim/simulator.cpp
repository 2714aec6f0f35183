// tools/zupsim/simulator.cpp: reads, type queries, lists, sets, status, named replies and the model clock.
#include "tools/zupsim/simulator.h"

#include "tools/zupsim/static_backend.h"

namespace zup {

namespace {

constexpr size_t kReadManyReplyBytes = 1000 * 1000;  // items of one read-many reply, inside the bus's 1 MiB frame

// Holds the state of a simulated run and works out the answer to each message. The handle method
// dispatches on the opcode: a set changes a variable, while the other requests are answered from
// the models, the schedules or the prepared replies. An empty optional means that no answer goes
// back, whereas an empty item list is an answer without items. Handling a message does not move
// the clock, so status answers show the model time of the last advanceTo, and replies given by
// name need resolveReplies before they can match.
const std::string* firstText(const Message& message) {
  return message.items.empty() ? nullptr : std::get_if<std::string>(&message.items[0]);
}

// The length test comes first because the subtraction is unsigned and would wrap for a text
// shorter than the suffix.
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

std::vector<std::unique_ptr<ModelBackend>> staticBackends(const ModelSpec& description) {
  std::vector<std::unique_ptr<ModelBackend>> backends;
  for (const ModelSection& model : description.models) backends.push_back(staticBackendOf(description, model));
  return backends;
}

// A step of the grid is due when it ends by the clock's time; the margin keeps a clock that lands
// a rounding error short of a grid point from waiting a whole step.
bool stepDue(double stepEnd, double clockTime, double step) { return stepEnd <= clockTime + step * 1e-9; }

}  // namespace

std::vector<Message> asSingleMessages(const Message& message) {
  if (message.opcode != kOpSetMany) return {message};
  std::vector<Message> sets;
  sets.reserve(message.items.size() / 2);
  for (size_t k = 0; k + 1 < message.items.size(); k += 2) {
    Message& set = sets.emplace_back(Message{kOpSet, message.senderClass, message.sender, message.modelId,
                                             message.msgTime, {}});
    set.items = {message.items[k], message.items[k + 1]};
  }
  return sets;
}

std::string_view stripPrefix(std::string_view name) {
  // At least one character must follow the bar: "ABC|x" gives "x", but "ABC|" stays whole. The
  // result is a view into the caller's text and must not outlive it.
  return name.size() >= 5 && name[3] == '|' ? name.substr(4) : name;
}

Simulator::Simulator(ModelSpec description, double wallStart)
    : Simulator(description, staticBackends(description), wallStart) {}

Simulator::Simulator(ModelSpec description, std::vector<std::unique_ptr<ModelBackend>> backends, double wallStart)
    : spec_(std::move(description)),
      clock_(spec_.start, spec_.speed, wallStart),
      modelTime_(spec_.start),
      held_(spec_.hold) {
  for (size_t k = 0; k < spec_.models.size() && k < backends.size(); ++k) {
    models_.push_back(Served{spec_.models[k].id, std::move(backends[k])});
  }
}

void Simulator::advanceTo(double wallSeconds) {
  if (gridded() || held_) return;
  double next = clock_.at(wallSeconds);
  if (!(next > modelTime_) || next == HUGE_VAL) return;  // the model clock never runs backwards
  for (Served& model : models_) model.backend->advance(modelTime_, next);
  modelTime_ = next;
}

bool Simulator::allEnded() const {
  for (const Served& model : models_) {
    if (!model.backend->ended()) return false;
  }
  return true;
}

GridRun Simulator::stepGrid(double wallSeconds, std::chrono::steady_clock::time_point deadline) {
  GridRun run;
  if (!gridded() || held_) return run;
  const double step = *spec_.step;
  const double clockTime = clock_.at(wallSeconds);
  while (!allEnded()) {
    const double next = gridTime(stepIndex_ + 1);
    if (!stepDue(next, clockTime, step)) break;
    if (spec_.exitAt && !stepDue(next, *spec_.exitAt, step)) break;
    for (Served& model : models_) {
      if (model.backend->ended()) continue;
      AdvanceOutcome outcome = model.backend->advance(modelTime_, next);
      run.event = run.event || outcome.event;
      if (!outcome.message.empty()) run.messages.push_back("model '" + model.id + "': " + outcome.message);
    }
    ++stepIndex_;
    modelTime_ = next;
    ++run.steps;
    if (run.event || !run.messages.empty()) break;
    // The clock is asked only every 16 steps: a step of a small model costs less than asking.
    if ((run.steps & 15) == 0 && std::chrono::steady_clock::now() >= deadline) break;
  }
  return run;
}

double Simulator::lag(double wallSeconds) const {
  if (held_ || spec_.speed == kSpeedMax || allEnded()) return 0.0;
  double behind = clock_.at(wallSeconds) - modelTime_;
  if (gridded()) behind -= *spec_.step;  // a step is due only once it has ended
  return behind > 0.0 ? behind : 0.0;
}

void Simulator::release(double wallSeconds) {
  if (!held_) return;
  held_ = false;
  clock_ = ModelClock(modelTime_, spec_.speed, wallSeconds);
}

std::vector<std::string> Simulator::resolveReplies(const std::function<int(std::string_view)>& find) {
  std::vector<std::string> unknown;
  for (ReplySpec& reply : spec_.replies) {
    // Opcodes that are already known are kept, so a repeated call asks `find` only about the names
    // still missing.
    if (reply.opcode != 0) continue;
    reply.opcode = find(reply.name);
    if (reply.opcode == 0) unknown.push_back(reply.name);
  }
  return unknown;
}

ModelBackend* Simulator::modelFor(std::string_view modelId) {
  if (models_.size() == 1) return models_.front().backend.get();
  for (Served& model : models_) {
    if (model.id == modelId) return model.backend.get();
  }
  return nullptr;
}

int Simulator::statusOf(const Served& model) const {
  if (held_) return 0;
  return model.backend->status(model.backend->ownTime().value_or(modelTime_));
}

std::vector<Item> Simulator::statusItems() const {
  std::vector<Item> items;
  if (models_.size() == 1 && !spec_.multiForm) {
    const Served& model = models_.front();
    appendStatus(items, model.backend->ownTime().value_or(modelTime_), statusOf(model), spec_);
    return items;
  }
  items.emplace_back(static_cast<int>(models_.size()));
  for (const Served& model : models_) {
    items.emplace_back(model.id);
    appendStatus(items, model.backend->ownTime().value_or(modelTime_), statusOf(model), spec_);
  }
  return items;
}

std::vector<std::string> Simulator::modelSummaries() const {
  std::vector<std::string> summaries;
  for (const Served& model : models_) summaries.push_back("'" + model.id + "' (" + model.backend->summary() + ")");
  return summaries;
}

std::optional<std::vector<Item>> Simulator::handle(const Message& message, std::optional<SetRefusal>* refused) {
  if (message.opcode == kOpSet) {
    std::optional<SetRefusal> refusal = applySet(message);
    if (refused) *refused = std::move(refusal);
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
  ModelBackend* model = modelFor(message.modelId);
  auto ask = [&](std::string_view n) -> std::optional<Item> {
    if (!model) return std::nullopt;
    if (typeQuery) {
      std::optional<VarType> type = model->typeOf(n);
      if (!type) return std::nullopt;
      return Item{static_cast<int>(*type)};
    }
    return model->read(n);
  };
  std::optional<Item> found = ask(base);
  if (!found && base.find(kUnscaledSuffix) != std::string_view::npos) {
    base = base.substr(0, base.find(kUnscaledSuffix));  // our values have no scaling
    found = ask(base);
  }
  if (isSilent(base)) return std::nullopt;
  if (!found) return std::vector<Item>{};
  return std::vector<Item>{std::move(*found)};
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
  ModelBackend* model = modelFor(message.modelId);
  std::optional<TextList> list = model ? model->list(base) : std::nullopt;
  if (!list) return std::vector<Item>{};
  return std::vector<Item>{std::move(*list)};
}

std::optional<std::vector<Item>> Simulator::answerNamed(const Message& message) const {
  // The first reply with the opcode wins. Replies under the status, read or set opcodes are not
  // reached, because handle serves those itself.
  for (const ReplySpec& reply : spec_.replies) {
    if (reply.opcode == message.opcode) return reply.items;
  }
  return std::nullopt;
}

// set -> name value; a set of an unknown name, or without a value, changes nothing. A model may
// refuse a value, and says why.
std::optional<SetRefusal> Simulator::applySet(const Message& message) {
  const std::string* name = firstText(message);
  if (!name || message.items.size() < 2) return std::nullopt;
  ModelBackend* model = modelFor(message.modelId);
  if (!model) return std::nullopt;
  SetOutcome outcome = model->set(*name, message.items[1]);
  if (outcome.kind != SetOutcome::Kind::Refused) return std::nullopt;
  return SetRefusal{*name, outcome.reason, message.items[1]};
}

}  // namespace zup
