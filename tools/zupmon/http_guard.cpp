// tools/zupmon/http_guard.cpp: the guarded server: a deadline stream over the accepted socket, the connection cap.
#include "tools/zupmon/http_guard.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace zup {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSpareThreads = 4;  // free to refuse connections past the cap while the cap is held
constexpr auto kStopCheck = std::chrono::milliseconds(100);  // an idle wait looks this often whether we stop

// A socket whose reads all end by one deadline (set per request) and whose writes each wait at most
// `writeLimit` for room, so no client can keep a thread by sending or reading slowly.
class DeadlineStream : public httplib::Stream {
 public:
  DeadlineStream(int fd, std::chrono::milliseconds writeLimit) : fd_(fd), writeLimit_(writeLimit) {}

  void setReadDeadline(Clock::time_point deadline) { readDeadline_ = deadline; }
  // Whether a read found nothing by the deadline (the request was not sent in time).
  bool expired() const { return expired_; }

  bool is_readable() const override {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(readDeadline_ - Clock::now());
    return waitFor(POLLIN, std::max<int64_t>(left.count(), 0));
  }
  bool is_writable() const override { return waitFor(POLLOUT, writeLimit_.count()); }

  ssize_t read(char* ptr, size_t size) override {
    if (!is_readable()) {
      expired_ = true;
      return -1;
    }
    ssize_t got;
    do {
      got = ::recv(fd_, ptr, size, 0);
    } while (got < 0 && errno == EINTR);
    return got;
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t sent;
    do {
      sent = ::send(fd_, ptr, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(::getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(::getsockname, ip, port); }
  socket_t socket() const override { return fd_; }

 private:
  bool waitFor(short events, int64_t limitMs) const {
    pollfd p{fd_, events, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, static_cast<int>(limitMs));
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
  }
  using NameOf = int (*)(int, sockaddr*, socklen_t*);
  void address(NameOf nameOf, std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t length = sizeof addr;
    ip.clear();
    port = 0;
    if (nameOf(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) return;
    char text[INET6_ADDRSTRLEN] = "";
    if (addr.ss_family == AF_INET) {
      const auto& v4 = reinterpret_cast<const sockaddr_in&>(addr);
      ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
      port = ntohs(v4.sin_port);
    } else if (addr.ss_family == AF_INET6) {
      const auto& v6 = reinterpret_cast<const sockaddr_in6&>(addr);
      ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
      port = ntohs(v6.sin6_port);
    }
    ip = text;
  }

  int fd_;
  std::chrono::milliseconds writeLimit_;
  Clock::time_point readDeadline_ = Clock::now();
  bool expired_ = false;
};

// Waits up to `idle` for the next request on a kept-alive connection; false when none comes, or
// `server` stops meanwhile.
bool awaitRequest(DeadlineStream& stream, std::chrono::milliseconds idle, const httplib::Server& server) {
  const Clock::time_point deadline = Clock::now() + idle;
  for (Clock::time_point now = Clock::now(); now < deadline && server.is_running(); now = Clock::now()) {
    stream.setReadDeadline(std::min(now + kStopCheck, deadline));
    if (stream.is_readable()) return true;
  }
  return false;
}

void refuseConnection(int fd) {
  static constexpr char kBusy[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  [[maybe_unused]] ssize_t sent = ::send(fd, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

GuardedHttpServer::GuardedHttpServer(HttpLimits limits) : limits_(limits) {
  const size_t threads = static_cast<size_t>(limits_.maxConnections + kSpareThreads);
  // cpp-httplib takes the queue and deletes it when it stops listening.
  new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
}

bool GuardedHttpServer::process_and_close_socket(socket_t sock) {
  bool served = false;
  if (active_.fetch_add(1) < limits_.maxConnections) {
    served = serveRequests(sock);
  } else {
    refuseConnection(sock);
    ++refused_;
  }
  --active_;
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return served;
}

// The requests of one connection, each with the whole of its head to send by one deadline; the wait
// for the next one on a kept-alive connection is bounded by the idle limit.
bool GuardedHttpServer::serveRequests(socket_t sock) {
  DeadlineStream stream(sock, limits_.idle);
  bool served = false;
  for (int left = limits_.requestsPerConnection; left > 0 && is_running(); --left) {
    if (left != limits_.requestsPerConnection && !awaitRequest(stream, limits_.idle, *this)) break;
    stream.setReadDeadline(Clock::now() + limits_.requestHead);
    bool closed = false;
    served = process_request(stream, left == 1 || !is_running(), closed, nullptr);
    if (!served || closed || stream.expired()) break;
  }
  return served;
}

}  // namespace zup
