// tests/support/link_proxy.cpp: the cuttable loopback TCP relay of bridge tests.
#include "tests/support/link_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "tests/support/private_broker.h"

namespace zup::testing {
namespace {

int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback(port);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Moves what is waiting on `from` to `to`; false when either end is done.
bool pass(int from, int to) {
  char buffer[16384];
  const ssize_t got = read(from, buffer, sizeof buffer);
  if (got <= 0) return false;
  for (ssize_t sent = 0; sent < got;) {
    const ssize_t put = write(to, buffer + sent, static_cast<size_t>(got - sent));
    if (put <= 0) return false;
    sent += put;
  }
  return true;
}

}  // namespace

std::unique_ptr<LinkProxy> LinkProxy::start(int targetPort) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) return nullptr;
  sockaddr_in address = loopback(0);
  socklen_t size = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 8) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(listener);
    return nullptr;
  }
  return std::make_unique<LinkProxy>(Key(), listener, ntohs(address.sin_port), targetPort);
}

LinkProxy::LinkProxy(Key, int listener, int port, int targetPort)
    : listener_(listener), port_(port), targetPort_(targetPort), thread_([this] { relay(); }) {}

LinkProxy::~LinkProxy() {
  stop_ = true;
  thread_.join();
  ::close(listener_);
}

// One loop over the listener and every relayed pair; a cut closes the pairs at the next turn.
void LinkProxy::relay() {
  std::vector<std::pair<int, int>> pairs;  // client end, target end
  auto closePair = [](const std::pair<int, int>& p) {
    ::close(p.first);
    ::close(p.second);
  };
  while (!stop_) {
    if (cut_) {
      for (const auto& p : pairs) closePair(p);
      pairs.clear();
    }
    std::vector<pollfd> fds{{listener_, POLLIN, 0}};
    for (const auto& [a, b] : pairs) {
      fds.push_back({a, POLLIN, 0});
      fds.push_back({b, POLLIN, 0});
    }
    if (poll(fds.data(), fds.size(), 20) <= 0) continue;
    std::vector<std::pair<int, int>> kept;
    for (size_t i = 0; i < pairs.size(); ++i) {
      const short inA = fds[1 + 2 * i].revents;
      const short inB = fds[2 + 2 * i].revents;
      const bool alive = (!inA || pass(pairs[i].first, pairs[i].second)) && (!inB || pass(pairs[i].second, pairs[i].first));
      if (alive) {
        kept.push_back(pairs[i]);
      } else {
        closePair(pairs[i]);
      }
    }
    pairs = std::move(kept);
    if (!(fds[0].revents & POLLIN)) continue;
    const int client = accept(listener_, nullptr, nullptr);
    if (client < 0) continue;
    const int target = cut_ ? -1 : connectTo(targetPort_);
    if (target < 0) {
      ::close(client);
      continue;
    }
    pairs.emplace_back(client, target);
  }
  for (const auto& p : pairs) closePair(p);
}

}  // namespace zup::testing
