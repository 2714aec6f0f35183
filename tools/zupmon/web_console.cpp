// tools/zupmon/web_console.cpp: batching the feed onto the server, the stop from the page, ramp values.
#include "tools/zupmon/web_console.h"

#include "platform/event_loop.h"
#include "tools/common/journal.h"
#include "tools/zupmon/model_sampler.h"
#include "tools/zupmon/monitor.h"

namespace zup {

nlohmann::json itemJson(const Item& item) {
  return std::visit([](const auto& value) { return nlohmann::json(value); }, item);
}

std::string WebConsole::start(const WebAddress& address, ModelSampler& sampler, std::function<void()> stopRuns) {
  sampler_ = &sampler;
  stopRuns_ = std::move(stopRuns);
  if (std::string why = server_.start(address, makeAccessToken()); !why.empty()) return why;
  vyxWatchInput(server_.stopFd(), [this] {
    if (server_.takeStopRequest()) stopRuns_();
  });
  vyxAddTimeout(kBatchMs, [this] { flush(); });
  return "";
}

void WebConsole::stop() {
  vyxUnwatchInput(server_.stopFd());
  server_.stop();
}

void WebConsole::flush() {
  double now = wallClockSeconds();
  std::string batch = feed_.takeBatch(now);
  if (!batch.empty()) {
    // The snapshot is the costly part (script texts, log, recording): at most once a second.
    std::optional<std::string> snapshot;
    if (now - lastSnapshot_ >= kSnapshotSeconds) {
      snapshot = feed_.snapshot();
      lastSnapshot_ = now;
    }
    server_.outbox().publish(std::move(batch), std::move(snapshot));
  }
  vyxAddTimeout(kBatchMs, [this] { flush(); });
}

void WebConsole::handle(const Message& message) {
  feed_.handle(message);
  if (message.opcode != kOpRampProgress || message.items.empty() || !sampler_) return;
  // The step has been written: read the variable back to show the value it now holds.
  int run = message.sender;
  int line = std::holds_alternative<int>(message.items[0]) ? std::get<int>(message.items[0]) : 0;
  std::string name = feed_.rampVariable(run, line);
  if (name.empty()) return;
  double time = message.msgTime;
  sampler_->read(name, [this, run, line, name, time](const std::optional<Item>& value) {
    feed_.rampValue(run, line, name, value ? itemJson(*value) : nlohmann::json(nullptr), time);
  });
}

}  // namespace zup
