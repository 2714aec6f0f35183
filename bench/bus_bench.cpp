// bench/bus_bench.cpp: a blocking request's round trip through our bus, beside a bare libmosquitto request/reply pair on the same private broker.
//
// Starts a private mosquitto, the echo peer (zup_bus_peer echo, class instance), the bare peer
// (zup_bus_peer bare) and, when it is built, zupsim (class simulator, answering status requests),
// then times one round trip of each and prints the ratio of ours to the bare pair.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_bus_setup.h"
#include "platform/bus_frame.h"
#include "platform/event_loop.h"
#include "platform/msg_port.h"
#include "platform/protocol.h"
#include "tests/support/child_process.h"

namespace {

using namespace zup;
using namespace zup::bench;
using namespace zup::testing;

constexpr const char* kInstance = "bench";
constexpr int kEchoOpcode = 64;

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
  bare.publish(payload);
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

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  BenchBus bus("bus_bench", kInstance);
  if (!bus.start()) return 1;
  std::optional<ChildProcess> echo = bus.startChild({bus.peer(), "echo", "-class", "0x400000"}, "echo", "ready");
  std::optional<ChildProcess> bare = bus.startChild({bus.peer(), "bare"}, "bare", "ready");
  if (!echo || !bare) return 1;
  std::optional<ChildProcess> zupsim;
  if (std::string program = findProgram("zupsim"); !program.empty()) {
    zupsim = bus.startChild({program}, "zupsim", "model(s)");
  }
  if (!bus.connect()) return 1;
  BareClient& bareClient = bus.bare();
  benchmark::RegisterBenchmark("bare_libmosquitto_round_trip", bareRoundTrip, &bareClient)->UseRealTime()->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("zelq_round_trip_echo_peer", zelqRoundTrip, kClassInstance, kEchoOpcode)->UseRealTime()->Unit(benchmark::kMicrosecond);
  if (zupsim) {
    benchmark::RegisterBenchmark("zelq_round_trip_zupsim_status", zelqRoundTrip, kClassSimulator, kOpStatus)->UseRealTime()->Unit(benchmark::kMicrosecond);
  }
  std::map<std::string, double> t = runRecorded();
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
