// bench/bench_bus_setup.h: the set-up the bus benchmarks share: a private broker, peers started on it, this process on the bus and a bare libmosquitto client.
#pragma once

#include <benchmark/benchmark.h>
#include <mosquitto.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/event_loop.h"
#include "platform/msg_port.h"
#include "tests/support/child_process.h"
#include "tests/support/private_broker.h"

namespace zup::bench {

// The bare side: one libmosquitto client that publishes a request on bare/INSTANCE/req and reads
// until the answer comes on bare/INSTANCE/rep (zup_bus_peer bare echoes one to the other).
struct BareClient {
  mosquitto* m = nullptr;
  bool subscribed = false;
  bool answered = false;
  std::string requestTopic;

  BareClient() = default;
  BareClient(const BareClient&) = delete;
  BareClient& operator=(const BareClient&) = delete;
  ~BareClient() {
    if (m != nullptr) mosquitto_destroy(m);
  }

  bool open(int port, const std::string& instance) {
    m = mosquitto_new(nullptr, true, this);
    mosquitto_subscribe_callback_set(m, [](mosquitto*, void* self, int, int, const int*) {
      static_cast<BareClient*>(self)->subscribed = true;
    });
    mosquitto_message_callback_set(m, [](mosquitto*, void* self, const mosquitto_message*) {
      static_cast<BareClient*>(self)->answered = true;
    });
    if (mosquitto_connect(m, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) return false;
    requestTopic = "bare/" + instance + "/req";
    const std::string replyTopic = "bare/" + instance + "/rep";
    mosquitto_subscribe(m, nullptr, replyTopic.c_str(), 0);
    for (int i = 0; i < 200 && !subscribed; ++i) readOnce(10);
    return subscribed;
  }
  void publish(const std::string& payload) {
    answered = false;
    mosquitto_publish(m, nullptr, requestTopic.c_str(), static_cast<int>(payload.size()), payload.data(), 0, false);
  }
  void readOnce(int timeoutMs) {
    pollfd p{mosquitto_socket(m), POLLIN, 0};
    if (poll(&p, 1, timeoutMs) > 0) mosquitto_loop_read(m, 1);
  }
};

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

// Runs the registered benchmarks, printing as usual, and gives each one's mean real time by name.
inline std::map<std::string, double> runRecorded() {
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.times;
}

// A private broker for one benchmark program, the children it starts on it (output in a
// temporary directory) and, once connected, this process on the bus as zup beside a bare client.
class BenchBus {
 public:
  BenchBus(std::string benchName, std::string instance) : benchName_(std::move(benchName)), instance_(std::move(instance)) {}

  // Starts the broker and finds zup_bus_peer; false (with a message) when either is missing.
  bool start() {
    broker_ = testing::PrivateBroker::start();
    peer_ = testing::findProgram("zup_bus_peer");
    if (!broker_ || peer_.empty()) {
      std::fprintf(stderr, "%s: needs /usr/sbin/mosquitto and zup_bus_peer\n", benchName_.c_str());
      return false;
    }
    return true;
  }

  // `head` followed by the options that put a program on this broker and instance.
  std::vector<std::string> withBus(std::vector<std::string> head) const {
    const std::vector<std::string> busArgs = {"-host", broker_->address(), "-instance", instance_};
    head.insert(head.end(), busArgs.begin(), busArgs.end());
    return head;
  }

  // Starts `argv` with the bus options and waits for `readyText` on its output; nothing (with a
  // message) when it does not get there.
  std::optional<testing::ChildProcess> startChild(const std::vector<std::string>& argv, const std::string& name,
                                                  const std::string& readyText) const {
    testing::ChildOptions options;
    options.argv = withBus(argv);
    options.stdoutPath = dir_.path() + "/" + name + ".out";
    options.stderrPath = dir_.path() + "/" + name + ".err";
    std::optional<testing::ChildProcess> child = testing::ChildProcess::start(options);
    if (!child || !testing::waitForText(options.stdoutPath, readyText, std::chrono::seconds(5))) {
      std::fprintf(stderr, "%s: %s did not start (see %s)\n", benchName_.c_str(), name.c_str(), options.stderrPath.c_str());
      return std::nullopt;
    }
    return child;
  }

  // Puts this process on the bus as zup and opens the bare client; false (with a message) when
  // either fails.
  bool connect() {
    vyxInitialize(benchName_, nullptr, 0, 0);
    appPort_ = std::make_unique<zelqMsgPort>(withBus({benchName_}), kClassZup, 1, 0, 1);
    if (!zelqConnected() || !bare_.open(broker_->port(), instance_)) {
      std::fprintf(stderr, "%s: cannot reach the private broker\n", benchName_.c_str());
      return false;
    }
    return true;
  }

  const std::string& peer() const { return peer_; }
  const testing::TempDir& dir() const { return dir_; }
  BareClient& bare() { return bare_; }

 private:
  std::string benchName_;
  std::string instance_;
  std::unique_ptr<testing::PrivateBroker> broker_;
  std::string peer_;
  testing::TempDir dir_;
  std::unique_ptr<zelqMsgPort> appPort_;
  BareClient bare_;
};

}  // namespace zup::bench
