// tests/support/peer/bus_test_peer.cpp: a peer for bus tests and the benchmark: an echo peer on our bus, or a bare libmosquitto one.
//
//   zup_bus_peer echo -host H:P -instance NS [-class N]   answers every request with its own items,
//       echoes a plain message back to its sender with opcode + 1, greets each client that logs on
//       (opcode kHello), reports its clients on opcode kClients and ends cleanly on opcode kQuit.
//   zup_bus_peer bare -host H:P -instance NS              publishes every payload of bare/NS/req
//       back on bare/NS/rep, with nothing of ours in between.
// Both print "ready" on standard output once they are on the bus.
#include <mosquitto.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "platform/msg_port.h"

namespace {

using namespace zup;

constexpr int kHello = 100;    // sent to each client that logs on; item: "hello"
constexpr int kClients = 998;  // request: the reply holds the number of clients, then their classes
constexpr int kQuit = 999;     // plain message: leave the bus cleanly and end

// Copies the remaining items of `from` onto `to`.
void copyItems(zelqMsgPort& from, zelqMsgPort& to) {
  for (int type = from.ctype(); type != 0; type = from.ctype()) {
    if (type == kItemInteger) {
      int v = 0;
      from.pop(v);
      to.push(v);
    } else if (type == kItemReal || type == kItemRealAlt) {
      double v = 0;
      from.pop(v);
      to.push(v);
    } else if (type == kItemText) {
      std::string v;
      from.pop(v);
      to.push(std::string_view(v));
    } else {
      int count = 0;
      std::vector<std::string> v;
      from.pop(count, v);
      to.push(v);
    }
  }
}

void onMessage(int opcode, zelqMsgPort* port) {
  zelqMsgPort answer;
  if (opcode == kQuit) {
    vyxQuitLoop();
    return;
  }
  if (opcode == kClients) {
    std::vector<int> clients = zelqClients();
    answer.push(static_cast<int>(clients.size()));
    for (int address : clients) answer.push(zelqPeerClass(address));
    answer.reply(*port);
    return;
  }
  copyItems(*port, answer);
  answer.msg_time = port->receivedTime();
  if (port->requestId() != 0) {
    answer.reply(*port);
  } else {
    answer.write(port->sender(), opcode + 1, port->modelId());
  }
}

void onLogon(int address, int, bool loggedOn) {
  if (!loggedOn) return;
  zelqMsgPort hello;
  hello.push("hello");
  hello.write(address, kHello, "   ");
}

int runEcho(const std::vector<std::string>& args, int ownClass) {
  zelqMsgPort port(args, ownClass, 1, 0, 1);
  if (!zelqConnected()) return 2;
  zelqDispatchOnArrival(true);
  zelqRegisterNonReply(onMessage);
  zelqRegisterLogon(onLogon);
  std::printf("ready\n");
  std::fflush(stdout);
  vyxMainLoop();
  return 0;
}

// Bare mode ---

struct Bare {
  bool subscribed = false;
  std::vector<std::string> pending;  // payloads to send back once the read has returned
};

std::optional<std::string> valueOf(const std::vector<std::string>& args, const char* option) {
  for (size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == option) return args[i + 1];
  }
  return std::nullopt;
}

int runBare(const std::vector<std::string>& args) {
  std::string host = valueOf(args, "-host").value_or("127.0.0.1:1883");
  std::string ns = valueOf(args, "-instance").value_or("default");
  size_t colon = host.rfind(':');
  int port = colon == std::string::npos ? 1883 : std::atoi(host.c_str() + colon + 1);
  host = host.substr(0, colon);
  mosquitto_lib_init();
  Bare bare;
  std::string id = "bare-peer-" + std::to_string(getpid());
  mosquitto* m = mosquitto_new(id.c_str(), true, &bare);
  mosquitto_subscribe_callback_set(m, [](mosquitto*, void* self, int, int, const int*) {
    static_cast<Bare*>(self)->subscribed = true;
  });
  mosquitto_message_callback_set(m, [](mosquitto*, void* self, const mosquitto_message* message) {
    static_cast<Bare*>(self)->pending.emplace_back(static_cast<const char*>(message->payload),
                                                  static_cast<size_t>(message->payloadlen));
  });
  if (mosquitto_connect(m, host.c_str(), port, 30) != MOSQ_ERR_SUCCESS) return 2;
  std::string request = "bare/" + ns + "/req";
  std::string reply = "bare/" + ns + "/rep";
  mosquitto_subscribe(m, nullptr, request.c_str(), 0);
  bool announced = false;
  while (true) {
    pollfd p{mosquitto_socket(m), static_cast<short>(POLLIN | (mosquitto_want_write(m) ? POLLOUT : 0)), 0};
    if (poll(&p, 1, 1000) < 0) break;
    if ((p.revents & POLLIN) && mosquitto_loop_read(m, 1) != MOSQ_ERR_SUCCESS) break;
    if ((p.revents & POLLOUT) && mosquitto_loop_write(m, 1) != MOSQ_ERR_SUCCESS) break;
    for (const std::string& payload : bare.pending) {
      mosquitto_publish(m, nullptr, reply.c_str(), static_cast<int>(payload.size()), payload.data(), 0, false);
    }
    bare.pending.clear();
    mosquitto_loop_misc(m);
    if (bare.subscribed && !announced) {
      std::printf("ready\n");
      std::fflush(stdout);
      announced = true;
    }
  }
  mosquitto_destroy(m);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: zup_bus_peer echo|bare -host H:P -instance NS [-class N]\n");
    return 1;
  }
  if (args[1] == "bare") return runBare(args);
  int ownClass = kClassSimulator;
  if (std::optional<std::string> text = valueOf(args, "-class")) ownClass = static_cast<int>(std::strtol(text->c_str(), nullptr, 0));
  return runEcho(args, ownClass);
}
