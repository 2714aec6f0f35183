// tools/zupmon/web_server.h: the web console's HTTP side: page, event stream and stop request, on threads of its own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tools/zupmon/http_guard.h"

namespace zup {

// Where the console listens: "[HOST:]PORT", the host 127.0.0.1 when none is given.
struct WebAddress {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port
};
std::optional<WebAddress> parseWebAddress(std::string_view text);

// A loopback address (127.0.0.0/8, ::1, localhost): reachable from this machine only.
bool isLoopbackHost(std::string_view host);

// 32 random hex digits (128 bits) from the kernel's random source; "" when it cannot be read.
std::string makeAccessToken();

// The rules every request must pass, apart from the server so tests can state them directly.
struct RequestRules {
  std::string token;       // required as ?token= on every request: page, assets, stream and stop
  bool loopback = true;    // then the Host header must name a loopback address (no DNS rebinding)
  int port = 0;

  // Gives "" when allowed, else why not. `origin` is the request's Origin header ("" when absent).
  std::string checkRead(std::string_view host, std::string_view tokenParam) const;
  std::string checkStop(std::string_view host, std::string_view origin, std::string_view tokenParam) const;
};

// Batches published by the event loop, read by the stream threads. The only state the threads share.
class WebOutbox {
 public:
  static constexpr size_t kKeptBatches = 64;  // a reader further behind starts again from a snapshot

  // A batch of events, and, when given, the state after it for readers that start now.
  void publish(std::string batch, std::optional<std::string> snapshot);
  void close();

  // Waits up to `limitMs` for batches after `seen` (nothing: a new reader) and gives the texts to
  // send, moving `seen` on: a new reader, or one further behind than the kept batches, gets the
  // snapshot first. Empty: nothing new, or closed (see closed()).
  std::vector<std::string> waitAfter(std::optional<uint64_t>& seen, int limitMs);
  bool closed();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<uint64_t, std::string>> batches_;
  std::string snapshot_;
  uint64_t snapshotSeq_ = 0;  // the batch the snapshot includes
  uint64_t last_ = 0;
  bool closed_ = false;
};

// Serves the page, its assets, the event stream (/events, server-sent events) and the stop
// (POST /stop), each only with the token. A granted stop is written to a pipe that zupmon's event
// loop watches; nothing but the outbox and that pipe is shared with the loop.
class WebServer {
 public:
  explicit WebServer(HttpLimits limits = {});
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds and starts serving, with `token` (not empty) required of every request; gives "" or the
  // reason it could not.
  std::string start(const WebAddress& address, std::string token);
  void stop();

  // The address a browser opens, with the token.
  std::string url() const;
  // Readable when a stop was granted; take() empties it.
  int stopFd() const { return stopPipe_[0]; }
  bool takeStopRequest();
  WebOutbox& outbox() { return outbox_; }

 private:
  void route();

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  WebOutbox outbox_;
  RequestRules rules_;
  std::string host_;
  int stopPipe_[2] = {-1, -1};
};

}  // namespace zup
