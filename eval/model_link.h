// eval/model_link.h: what the evaluator needs of the simulator, behind one replaceable interface.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "eval/value.h"

namespace zup {

// One read of readModelVariables, with the arguments readModelVariable takes.
struct ModelRead {
  std::string_view name;
  std::string_view modelId;
  std::optional<ValueType> popType;
};

// The simulator as the evaluator sees it. The simulator link installs its own implementation with
// setModelLink; until then (and in tests that install nothing) the default answers "no
// simulator": every read fails, writes go nowhere, model time is 0.0 and the status 0.
class ModelLink {
 public:
  virtual ~ModelLink() = default;

  // Waiting read (opcode 64) of the model variable `name` (prefix already removed) in the model
  // `modelId`. `popType` is the type of the variable's record when the table has one; the reply
  // item is then taken as that type (TypeUnset takes nothing and fails). Without a record
  // (nullopt) the item is taken by its own type code. Gives nothing when there is no reply (the
  // link reports "zup: failed to get model variable"), when the item does not fit, or for
  // TypeUnset.
  virtual std::optional<Value> readModelVariable(std::string_view name, std::string_view modelId,
                                                 std::optional<ValueType> popType);

  // The reads, as readModelVariable would give them one after the other, with the same messages
  // in the same order; only the waiting may overlap. The default reads them one by one.
  virtual std::vector<std::optional<Value>> readModelVariables(std::span<const ModelRead> reads);

  // Sends `value` to the model variable `name` (prefix already removed) in model `modelId`.
  // `knownType` is the type of the table's record of that name, or nullopt when there is none
  // (the link then asks the simulator for the type). No reply is awaited.
  virtual void writeModelVariable(std::string_view name, std::string_view modelId,
                                  std::optional<ValueType> knownType, const Value& value);

  // Sends now the writes held back to go in one message: before anything that tells another
  // peer that a write was made, since that peer may read the variable back.
  virtual void flushWrites();

  // Model time of the last accepted status message.
  virtual double modelTime();

  // Waiting status request; the status then comes from modelStatus.
  virtual void requestStatus();

  // The model status, 0 while it is not known.
  virtual int32_t modelStatus();

  // A named message (send): `items` (integers, reals, texts; others carry nothing) with `opcode`
  // to the simulator's class, model id `modelId`. No reply is awaited.
  virtual void sendMessage(int opcode, std::string_view modelId, std::span<const Value> items);

  // A named request (obtain) with `items` as sendMessage takes them, to the simulator zup logged
  // on to, waiting up to 30 s: the first item of the reply as a value (integer, real or text), or
  // nothing without a reply or with any other first item.
  virtual std::optional<Value> requestMessage(int opcode, std::string_view modelId, std::span<const Value> items);
};

// The link in use; never null.
ModelLink& modelLink();

// Installs `link` (not owned; it must outlive its use), or the "no simulator" link for nullptr.
void setModelLink(ModelLink* link);

}  // namespace zup
