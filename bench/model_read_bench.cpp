// bench/model_read_bench.cpp: one read of a model variable through the simulator link against zupsim, beside a bare libmosquitto round trip on the same broker.
//
// Starts a private mosquitto, the bare peer (zup_bus_peer bare) and zupsim on a small model,
// logs on to zupsim as zup, and times: a bare libmosquitto request/reply pair carrying the same
// bytes as our read request, and the read of a typed model variable as an expression leaf reads
// it (evaluator, link, bus, zupsim and back). Prints the ratio of the read to the bare pair.
#include <benchmark/benchmark.h>
#include <mosquitto.h>
#include <poll.h>

#include <cstdio>
#include <map>
#include <string>

#include "eval/eval_state.h"
#include "eval/variable_access.h"
#include "platform/bus_frame.h"
#include "platform/event_loop.h"
#include "platform/msg_port.h"
#include "sim/link_state.h"
#include "sim/model_link.h"
#include "tests/support/child_process.h"
#include "tests/support/private_broker.h"

namespace {

using namespace zup;
using namespace zup::testing;
using namespace std::chrono_literals;

constexpr const char* kInstance = "model-read-bench";
constexpr const char* kVariable = "LEVEL";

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

// The bytes of our read request, so that both sides move payloads of one size.
std::string readRequestBytes() {
  BusFrame frame;
  frame.opcode = kModelVariableOpcode;
  frame.requestId = 1;
  frame.setModelId("   ");
  frame.items = {BusItem::text(kVariable)};
  return encodeFrame(frame);
}

void bareRoundTrip(benchmark::State& state, BareClient* bare) {
  const std::string payload = readRequestBytes();
  const std::string topic = std::string("bare/") + kInstance + "/req";
  for (auto _ : state) {
    bare->answered = false;
    mosquitto_publish(bare->m, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 0, false);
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
    std::fprintf(stderr, "model_read_bench: %s did not start (see %s)\n", name.c_str(), options.stderrPath.c_str());
    return std::nullopt;
  }
  return child;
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
  std::unique_ptr<PrivateBroker> broker = PrivateBroker::start();
  std::string peer = findProgram("zup_bus_peer");
  std::string zupsim = findProgram("zupsim");
  if (!broker || peer.empty() || zupsim.empty()) {
    std::fprintf(stderr, "model_read_bench: needs /usr/sbin/mosquitto, zup_bus_peer and zupsim\n");
    return 1;
  }
  TempDir dir;
  std::string model = dir.write("bench.model", std::string("speed 0\nreal ") + kVariable + " 2.5\n");
  std::vector<std::string> busArgs = {"-host", broker->address(), "-instance", kInstance};
  auto withBus = [&](std::vector<std::string> head) {
    head.insert(head.end(), busArgs.begin(), busArgs.end());
    return head;
  };
  std::optional<ChildProcess> bare = startChild(withBus({peer, "bare"}), dir, "bare", "ready");
  std::optional<ChildProcess> sim = startChild(withBus({zupsim, model}), dir, "zupsim", "model(s)");
  if (!bare || !sim) return 1;

  vyxInitialize("model_read_bench", nullptr, 0, 0);
  zelqMsgPort appPort(withBus({"model_read_bench"}), kClassZup, 1, 0, 1);
  BareClient bareClient;
  if (!zelqConnected() || !bareClient.open(broker->port())) {
    std::fprintf(stderr, "model_read_bench: cannot reach the private broker\n");
    return 1;
  }
  zelqMsgPort logOn;
  simLink().simulatorAddress = logOn.log_on(kClassSimulator, -1, nullptr, false);
  installSimulatorLink();
  if (simLink().simulatorAddress == 0 || !prepareVariable()) {
    std::fprintf(stderr, "model_read_bench: zupsim is not on the bus\n");
    return 1;
  }

  benchmark::RegisterBenchmark("bare_libmosquitto_round_trip", bareRoundTrip, &bareClient)->UseRealTime()->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("model_variable_read_zupsim", modelVariableRead)->UseRealTime()->Unit(benchmark::kMicrosecond);
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  auto& t = reporter.times;
  if (t.count("bare_libmosquitto_round_trip") && t.count("model_variable_read_zupsim")) {
    double bareUs = t["bare_libmosquitto_round_trip"];
    double readUs = t["model_variable_read_zupsim"];
    std::printf("\nmodel variable read: %.1f us against zupsim, bare libmosquitto round trip %.1f us, ratio %.2f (target <= 1.30)\n",
                readUs, bareUs, readUs / bareUs);
  }
  return 0;
}
