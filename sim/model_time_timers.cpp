// sim/model_time_timers.cpp: the list of model-time timers and its restart-from-head run.
#include "sim/model_time_timers.h"

#include <algorithm>
#include <utility>

#include "sim/link_state.h"

namespace zup {

namespace {

// A comparison with not-a-number is false, so such a timer never fires.
bool isDue(const ModelTimeTimer& timer, double now) {
  if (timer.kind == kTimerAtTime) return now >= timer.time;
  if (timer.kind == kTimerAfterInterval) return now - timer.start >= timer.time;
  return false;
}

}  // namespace

ModelTimeTimerId addModelTimeTimer(ModelTimeTimer entry) {
  SimLinkState& link = simLink();
  entry.start = link.modelTime;
  entry.id = link.nextTimerId++;
  link.modelTimeTimers.push_back(std::move(entry));
  return link.modelTimeTimers.back().id;
}

ModelTimeTimerId addModelTimeTimer(int32_t kind, double time, ModelTimeCallback callback,
                                   void* argument) {
  ModelTimeTimer entry;
  entry.kind = kind;
  entry.time = time;
  entry.callback = std::move(callback);
  entry.argument = argument;
  return addModelTimeTimer(std::move(entry));
}

bool cancelModelTimeTimer(ModelTimeTimerId id) {
  std::list<ModelTimeTimer>& timers = simLink().modelTimeTimers;
  auto found = std::find_if(timers.begin(), timers.end(),
                            [id](const ModelTimeTimer& timer) { return timer.id == id; });
  if (found == timers.end()) return false;
  timers.erase(found);
  return true;
}

void runModelTimeTimers() {
  const double now = simLink().modelTime;
  // No iterator is kept across a callback: it may add or cancel timers, or even run this again
  // from a nested status message.
  for (;;) {
    std::list<ModelTimeTimer>& timers = simLink().modelTimeTimers;
    auto due = std::find_if(timers.begin(), timers.end(),
                            [now](const ModelTimeTimer& timer) { return isDue(timer, now); });
    if (due == timers.end()) return;
    ModelTimeTimer entry = std::move(*due);
    timers.erase(due);
    if (entry.callback) entry.callback(entry.argument);
  }
}

size_t modelTimeTimerCount() { return simLink().modelTimeTimers.size(); }

void resetModelTimeTimers() { simLink().modelTimeTimers.clear(); }

}  // namespace zup
