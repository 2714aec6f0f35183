// tools/zupmon/web_console.h: zupmon -web: the feed, the HTTP server and their ties to zupmon's event loop.
#pragma once

#include <functional>
#include <string>

#include "tools/common/message.h"
#include "tools/zupmon/web_feed.h"
#include "tools/zupmon/web_server.h"

namespace zup {

class ModelSampler;

// Lives on zupmon's event loop: takes the runs' messages, reads ramp variables through the
// sampler, and every kBatchMs hands what happened to the server as one batch.
class WebConsole {
 public:
  static constexpr int kBatchMs = 100;
  static constexpr double kSnapshotSeconds = 1.0;  // how stale the state a new page starts from may be

  // Starts serving at `address` with a new random token; `stopRuns` runs on the
  // loop when the page's Stop is granted. Gives "" or why it could not start.
  std::string start(const WebAddress& address, ModelSampler& sampler, std::function<void()> stopRuns);
  void stop();
  std::string url() const { return server_.url(); }

  void handle(const Message& message);
  WebFeed& feed() { return feed_; }

 private:
  void flush();

  WebFeed feed_;
  WebServer server_;
  ModelSampler* sampler_ = nullptr;
  double lastSnapshot_ = 0.0;  // wall seconds
  std::function<void()> stopRuns_;
};

// A message item as JSON: a number, a text or a list of texts.
nlohmann::json itemJson(const Item& item);

}  // namespace zup
