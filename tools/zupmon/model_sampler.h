// tools/zupmon/model_sampler.h: zupmon's own requests to the simulator (status, variable reads), without waiting.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "tools/common/message.h"

namespace zup {

// Sends status requests (32) and reads (64, the request a zup read makes) to the simulator and
// hands each reply to its handler from zelqScheduler. At most one lives at a time: the bus calls a
// plain function, which finds it through a process-wide pointer.
class ModelSampler {
 public:
  using StatusHandler = std::function<void(double modelTime, int modelStatus)>;
  // `value` is nothing when the simulator answered without an item: it does not know the name.
  using ValueHandler = std::function<void(const std::optional<Item>& value)>;

  ModelSampler();
  ~ModelSampler();
  ModelSampler(const ModelSampler&) = delete;
  ModelSampler& operator=(const ModelSampler&) = delete;

  // Asks for the status unless a request sent in the last two seconds is still unanswered; gives
  // false when nothing was sent.
  bool requestStatus(StatusHandler handler);
  // Reads a model variable: "NAME", or "ABC|NAME" for the model ABC. False when nothing was sent.
  bool read(const std::string& name, ValueHandler handler);

  // Called by the bus with the token of the request.
  void replied(uintptr_t token, const Message& reply);

 private:
  uintptr_t remember(std::function<void(const Message&)> handler);

  std::map<uintptr_t, std::function<void(const Message&)>> waiting_;
  uintptr_t nextToken_ = 1;
  uintptr_t statusToken_ = 0;  // the unanswered status request, 0 when none
  std::chrono::steady_clock::time_point statusSent_;
};

// The model time and status of a status message (either form; the first model of a multi-model
// one); nothing when it is neither.
std::optional<std::pair<double, int>> readStatusItems(const std::vector<Item>& items);

}  // namespace zup
