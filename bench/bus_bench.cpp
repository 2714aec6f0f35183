// bench/bus_bench.cpp: a blocking request's round trip through our bus, beside a bare libmosquitto request/reply pair on the same private broker.
//
// Starts a private mosquitto, the echo peer (zup_bus_peer echo, class instance), the bare peer
// (zup_bus_peer bare) and, when it is built, zupsim (class simulator, answering status requests),
// then times one round trip of each and prints the ratio of ours to the bare pair.
#include <benchmark/benchmark.h>
#include <mosquitto.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "platform/bus_frame.h"
#include "platform/event_loop.h"
#include "platform/msg_port.h"
#include "tests/support/child_process.h"
#include "tests/support/private_broker.h"

namespace {

using namespace zup;
using namespace zup::testing;
using namespace std::chrono_literals;

constexpr const char* kInstance = "bench";
constexpr int kEchoOpcode = 64;
constexpr int kStatusOpcode = 32;

// The bare side: one libmosquitto client that publishes a request and reads until the answer.
struct BareClient {
  mosquitto* m = nullptr;
  bool subscribed = false;
  bool answered = false;

  bool open(int port) {
    m = mosquitto_new(nullptr, true, this);
    mosquitto_subscribe_callback_set(m, [](mosquitto*, void* self, int, int, const int*) {
      static_cast<BareClient*>(self)->subscribed = true;
    });
    mosquitto_message_callback_set(m, [](mosquitto*, void* self, const mosquitto_message*) {
      static_cast<BareClient*>(self)->answered = true;
    });
    if (mosquitto_connect(m, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) return false;
    std::string topic = std::string("bare/") + kInstance + "/rep";
    mosquitto_subscribe(m, nullptr, topic.c_str(), 0);
    for (int i = 0; i < 200 && !subscribed; ++i) readOnce(10);
    return subscribed;
  }
  void readOnce(int timeoutMs) {
    pollfd p{mosquitto_socket(m), POLLIN, 0};
    if (poll(&p, 1, timeoutMs) > 0) mosquitto_loop_read(m, 1);
  }
  ~BareClient() {
    if (m != nullptr) mosquitto_destroy(m);
  }
};

// The same items as our echo request, so both sides carry payloads of one size.
BusFrame echoFrame() {
  BusFrame frame;
  frame.opcode = kEchoOpcode;
  frame.requestId = 1;
  frame.setModelId("ABC");
  frame.items = {BusItem::text("T1"), BusItem::real(1.5)};
  return frame;
}

// One blocking request through our library.
bool zelqOnce(zelqMsgPort& port, int peerClass, int opcode) {
  if (opcode == kEchoOpcode) {
    port.push("T1");
    port.push(1.5);
  }
  return zelqRequestBlock(port, peerClass, opcode, "ABC", 5, vyx1Event) != nullptr;
}

// One request and its answer through bare libmosquitto.
bool bareOnce(BareClient& bare) {
  static const std::string payload = encodeFrame(echoFrame());
  static const std::string topic = std::string("bare/") + kInstance + "/req";
  bare.answered = false;
  mosquitto_publish(bare.m, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 0, false);
  for (int i = 0; !bare.answered; ++i) {
    if (i > 1000) return false;
    bare.readOnce(5000);
  }
  return true;
}

void zelqRoundTrip(benchmark::State& state, int peerClass, int opcode) {
  zelqMsgPort port;
  for (auto _ : state) {
    if (!zelqOnce(port, peerClass, opcode)) {
      state.SkipWithError("no reply");
      break;
    }
  }
}

void bareRoundTrip(benchmark::State& state, BareClient* bare) {
  for (auto _ : state) {
    if (!bareOnce(*bare)) {
      state.SkipWithError("no reply");
      break;
    }
  }
}

// Microseconds per round trip over `count` calls of `once`; negative when one failed.
template <class F>
double microsPerCall(int count, F once) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    if (!once()) return -1;
  }
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / count;
}

// The two sides in alternating blocks, so that a change of machine load hits both alike; gives
// the median of the blocks' ratios (ours / bare).
double interleavedRatio(BareClient& bare, int rounds, int perBlock) {
  zelqMsgPort port;
  std::vector<double> ratios;
  for (int r = 0; r < rounds; ++r) {
    double bareUs = microsPerCall(perBlock, [&] { return bareOnce(bare); });
    double oursUs = microsPerCall(perBlock, [&] { return zelqOnce(port, kClassInstance, kEchoOpcode); });
    if (bareUs > 0 && oursUs > 0) ratios.push_back(oursUs / bareUs);
  }
  if (ratios.empty()) return -1;
  std::sort(ratios.begin(), ratios.end());
  return ratios[ratios.size() / 2];
}

// Keeps each run's mean real time (microseconds) by name, and prints as usual.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) times[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

std::optional<ChildProcess> startChild(std::vector<std::string> argv, const TempDir& dir, const std::string& name,
                                       const std::string& readyText) {
  ChildOptions options;
  options.argv = std::move(argv);
  options.stdoutPath = dir.path() + "/" + name + ".out";
  options.stderrPath = dir.path() + "/" + name + ".err";
  std::optional<ChildProcess> child = ChildProcess::start(options);
  if (!child || !waitForText(options.stdoutPath, readyText, 5s)) {
    std::fprintf(stderr, "bus_bench: %s did not start (see %s)\n", name.c_str(), options.stderrPath.c_str());
    return std::nullopt;
  }
  return child;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::unique_ptr<PrivateBroker> broker = PrivateBroker::start();
  std::string peer = findProgram("zup_bus_peer");
  if (!broker || peer.empty()) {
    std::fprintf(stderr, "bus_bench: needs /usr/sbin/mosquitto and zup_bus_peer\n");
    return 1;
  }
  TempDir dir;
  std::vector<std::string> busArgs = {"-host", broker->address(), "-instance", kInstance};
  auto withBus = [&](std::vector<std::string> head) {
    head.insert(head.end(), busArgs.begin(), busArgs.end());
    return head;
  };
  std::optional<ChildProcess> echo = startChild(withBus({peer, "echo", "-class", "0x400000"}), dir, "echo", "ready");
  std::optional<ChildProcess> bare = startChild(withBus({peer, "bare"}), dir, "bare", "ready");
  if (!echo || !bare) return 1;
  std::optional<ChildProcess> zupsim;
  if (std::string program = findProgram("zupsim"); !program.empty()) {
    zupsim = startChild(withBus({program}), dir, "zupsim", "model(s)");
  }

  vyxInitialize("bus_bench", nullptr, 0, 0);
  std::vector<std::string> ownArgs = withBus({"bus_bench"});
  zelqMsgPort appPort(ownArgs, kClassZup, 1, 0, 1);
  BareClient bareClient;
  if (!zelqConnected() || !bareClient.open(broker->port())) {
    std::fprintf(stderr, "bus_bench: cannot reach the private broker\n");
    return 1;
  }
  benchmark::RegisterBenchmark("bare_libmosquitto_round_trip", bareRoundTrip, &bareClient)->UseRealTime()->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("zelq_round_trip_echo_peer", zelqRoundTrip, kClassInstance, kEchoOpcode)->UseRealTime()->Unit(benchmark::kMicrosecond);
  if (zupsim) {
    benchmark::RegisterBenchmark("zelq_round_trip_zupsim_status", zelqRoundTrip, kClassSimulator, kStatusOpcode)->UseRealTime()->Unit(benchmark::kMicrosecond);
  }
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  auto& t = reporter.times;
  if (t.count("bare_libmosquitto_round_trip") && t.count("zelq_round_trip_echo_peer")) {
    double bareUs = t["bare_libmosquitto_round_trip"];
    std::printf("\nround trip: ours %.1f us (echo peer), bare libmosquitto %.1f us, ratio %.2f (target <= 1.30)\n",
                t["zelq_round_trip_echo_peer"], bareUs, t["zelq_round_trip_echo_peer"] / bareUs);
    if (t.count("zelq_round_trip_zupsim_status")) {
      std::printf("round trip: ours %.1f us against zupsim (status request), ratio %.2f to bare\n",
                  t["zelq_round_trip_zupsim_status"], t["zelq_round_trip_zupsim_status"] / bareUs);
    }
  }
  std::printf("interleaved, 20 blocks of 500 round trips each: median ratio ours/bare %.2f\n",
              interleavedRatio(bareClient, 20, 500));
  return 0;
}
