// bench/model_read_bench.cpp: one read of a model variable through the simulator link against zupsim, beside a bare libmosquitto round trip on the same broker.
//
// Starts a private mosquitto, the bare peer (zup_bus_peer bare) and zupsim on a small model,
// logs on to zupsim as zup, and times: a bare libmosquitto request/reply pair carrying the same
// bytes as our read request, and the read of a typed model variable as an expression leaf reads
// it (evaluator, link, bus, zupsim and back). Prints the ratio of the read to the bare pair.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "bench/bench_bus_setup.h"
#include "eval/eval_state.h"
#include "eval/variable_access.h"
#include "platform/bus_frame.h"
#include "platform/event_loop.h"
#include "platform/msg_port.h"
#include "sim/link_state.h"
#include "sim/model_link.h"
#include "tests/support/child_process.h"

namespace {

using namespace zup;
using namespace zup::bench;
using namespace zup::testing;

constexpr const char* kInstance = "model-read-bench";
constexpr const char* kVariable = "LEVEL";

// The bytes of our read request, so that both sides move payloads of one size.
std::string readRequestBytes() {
  BusFrame frame;
  frame.opcode = kOpRead;
  frame.requestId = 1;
  frame.setModelId("   ");
  frame.items = {BusItem::text(kVariable)};
  return encodeFrame(frame);
}

void bareRoundTrip(benchmark::State& state, BareClient* bare) {
  const std::string payload = readRequestBytes();
  for (auto _ : state) {
    bare->publish(payload);
    for (int i = 0; !bare->answered; ++i) {
      if (i > 100000) {
        state.SkipWithError("no reply");
        return;
      }
      bare->readOnce(5000);
    }
  }
}

void modelVariableRead(benchmark::State& state) {
  Token token;
  token.kind = TokenKind::ModelVariable;
  token.text = kVariable;
  for (auto _ : state) {
    Value value = leafValue(token);
    if (value.realValue != 2.5) {
      state.SkipWithError("wrong value read");
      return;
    }
    benchmark::DoNotOptimize(value);
  }
}

// Registers the variable and types it, as the start check does before a run.
bool prepareVariable() {
  Token token;
  token.kind = TokenKind::ModelVariable;
  token.text = kVariable;
  registerModelVariable(token);
  VariableRecord* record = findVariable(kVariable);
  if (!record) return false;
  storeValue(*record, newReal(0.0));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  BenchBus bus("model_read_bench", kInstance);
  if (!bus.start()) return 1;
  std::string zupsim = findProgram("zupsim");
  if (zupsim.empty()) {
    std::fprintf(stderr, "model_read_bench: needs zupsim\n");
    return 1;
  }
  std::string model = bus.dir().write("bench.model", std::string("speed 0\nreal ") + kVariable + " 2.5\n");
  std::optional<ChildProcess> bare = bus.startChild({bus.peer(), "bare"}, "bare", "ready");
  std::optional<ChildProcess> sim = bus.startChild({zupsim, model}, "zupsim", "model(s)");
  if (!bare || !sim) return 1;
  if (!bus.connect()) return 1;
  BareClient& bareClient = bus.bare();
  zelqMsgPort logOn;
  simLink().simulatorAddress = logOn.log_on(kClassSimulator, -1, nullptr, false);
  installSimulatorLink();
  if (simLink().simulatorAddress == 0 || !prepareVariable()) {
    std::fprintf(stderr, "model_read_bench: zupsim is not on the bus\n");
    return 1;
  }

  benchmark::RegisterBenchmark("bare_libmosquitto_round_trip", bareRoundTrip, &bareClient)->UseRealTime()->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("model_variable_read_zupsim", modelVariableRead)->UseRealTime()->Unit(benchmark::kMicrosecond);
  std::map<std::string, double> t = runRecorded();
  if (t.count("bare_libmosquitto_round_trip") && t.count("model_variable_read_zupsim")) {
    double bareUs = t["bare_libmosquitto_round_trip"];
    double readUs = t["model_variable_read_zupsim"];
    std::printf("\nmodel variable read: %.1f us against zupsim, bare libmosquitto round trip %.1f us, ratio %.2f (target <= 1.30)\n",
                readUs, bareUs, readUs / bareUs);
  }
  return 0;
}
