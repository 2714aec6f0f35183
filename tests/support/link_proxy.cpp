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

// The protocol level of the MQTT CONNECT at the start of `bytes`, or 0 when they hold none: the
// fixed header, a remaining length of 1 to 4 bytes, the protocol name "MQTT" (2 + 4), the level.
int connectLevel(const unsigned char* bytes, size_t size) {
  if (size < 2 || bytes[0] != 0x10) return 0;
  size_t at = 1;
  while (at < size && at < 5 && (bytes[at] & 0x80) != 0) ++at;
  at += 1 + 6;
  return at < size ? bytes[at] : 0;
}

}  // namespace

std::unique_ptr<LinkProxy> LinkProxy::start(int targetPort, bool refuseV5) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) return nullptr;
  sockaddr_in address = loopback(0);
  socklen_t size = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 8) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(listener);
    return nullptr;
  }
  return std::make_unique<LinkProxy>(Key(), listener, ntohs(address.sin_port), targetPort, refuseV5);
}

LinkProxy::LinkProxy(Key, int listener, int port, int targetPort, bool refuseV5)
    : listener_(listener), port_(port), targetPort_(targetPort), refuseV5_(refuseV5), thread_([this] { relay(); }) {}

// With refuseV5: whether the client asked for MQTT v5 and was refused (its CONNECT is only peeked
// at, so a 3.1.1 one is relayed whole).
bool LinkProxy::turnAway(int client) const {
  if (!refuseV5_) return false;
  unsigned char head[32];
  ssize_t got = 0;
  for (int tries = 0; tries < 50 && connectLevel(head, static_cast<size_t>(got)) == 0; ++tries) {
    pollfd p{client, POLLIN, 0};
    if (poll(&p, 1, 20) > 0) got = recv(client, head, sizeof head, MSG_PEEK);
    if (got <= 0) got = 0;
  }
  if (connectLevel(head, static_cast<size_t>(got)) != 5) return false;
  const unsigned char refusal[] = {0x20, 0x02, 0x00, 0x01};
  (void)!write(client, refusal, sizeof refusal);
  return true;
}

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
    const int target = cut_ || turnAway(client) ? -1 : connectTo(targetPort_);
    if (target < 0) {
      ::close(client);
      continue;
    }
    pairs.emplace_back(client, target);
  }
  for (const auto& p : pairs) closePair(p);
}

}  // namespace zup::testing
