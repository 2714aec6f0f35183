// tools/zupmon/http_guard.h: an HTTP server that bounds what a connection may hold: time to send a request, idle time, and how many are served at once.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace zup {

// What one client may cost the console. A slow client (a request sent a byte at a time, a stream
// it never reads) holds one thread at most this long; past the cap a connection is refused at once.
struct HttpLimits {
  std::chrono::milliseconds requestHead{5000};  // to send a request's head and body, from its first byte waited for
  std::chrono::milliseconds idle{5000};         // between requests of a kept-alive connection; one stalled write
  int maxConnections = 32;                      // served at once; more are answered 503 and closed
  int requestsPerConnection = 100;              // then the connection is closed
};

// cpp-httplib's server with a thread for each connection it serves (up to the cap, plus a few to
// refuse the rest quickly), and a deadline on every read in place of its per-read time-out.
class GuardedHttpServer : public httplib::Server {
 public:
  explicit GuardedHttpServer(HttpLimits limits = {});

  const HttpLimits& limits() const { return limits_; }
  uint64_t refused() const { return refused_; }  // connections turned away at the cap

 private:
  bool process_and_close_socket(socket_t sock) override;
  bool serveRequests(socket_t sock);

  HttpLimits limits_;
  std::atomic<int> active_{0};
  std::atomic<uint64_t> refused_{0};
};

}  // namespace zup
