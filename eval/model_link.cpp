// eval/model_link.cpp: the default "no simulator" link and the choice of the link in use.
#include "eval/model_link.h"

#include "eval/eval_state.h"

namespace zup {

std::optional<Value> ModelLink::readModelVariable(std::string_view, std::string_view,
                                                  std::optional<ValueType>) {
  return std::nullopt;
}

std::vector<std::optional<Value>> ModelLink::readModelVariables(std::span<const ModelRead> reads) {
  std::vector<std::optional<Value>> values;
  values.reserve(reads.size());
  // The call is virtual, so a link that overrides only the single read serves batches too. A
  // failed read still adds its nullopt, keeping values[i] the answer to reads[i].
  for (const ModelRead& read : reads) values.push_back(readModelVariable(read.name, read.modelId, read.popType));
  return values;
}

void ModelLink::writeModelVariable(std::string_view, std::string_view, std::optional<ValueType>,
                                   const Value&) {}

double ModelLink::modelTime() { return 0.0; }

void ModelLink::flushWrites() {}

void ModelLink::requestStatus() {}

int32_t ModelLink::modelStatus() { return 0; }

void ModelLink::sendMessage(int, std::string_view, std::span<const Value>) {}

std::optional<Value> ModelLink::requestMessage(int, std::string_view, std::span<const Value>) {
  return std::nullopt;
}

namespace {

ModelLink& noSimulator() {
  // Built on the first call and shared by all later ones; the base class has no data members, so
  // sharing carries nothing between callers.
  static ModelLink link;
  return link;
}

}  // namespace

ModelLink& modelLink() {
  // Looked up on each call, so a newly installed link takes effect from the next call.
  ModelLink* link = evalState().link;
  return link ? *link : noSimulator();
}

void setModelLink(ModelLink* link) { evalState().link = link; }

}  // namespace zup
