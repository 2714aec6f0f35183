// bench/event_loop_bench.cpp: cost of vyxFlushInput between statements, and of adding and cancelling timeouts.
#include <fcntl.h>
#include <unistd.h>

#include <functional>

#include <benchmark/benchmark.h>

#include "platform/event_loop.h"

namespace {

// Nothing armed and nothing watched.
void BM_FlushInputIdle(benchmark::State& state) {
  zup::vyxReset();
  for (auto _ : state) zup::vyxFlushInput();
}
BENCHMARK(BM_FlushInputIdle);

// As during a run: a 10 ms tick that re-arms itself and a watched socket-like fd with nothing to read.
void BM_FlushInputRunning(benchmark::State& state) {
  zup::vyxReset();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    state.SkipWithError("pipe");
    return;
  }
  zup::vyxWatchInput(fds[0], [] {});
  int64_t ticks = 0;
  std::function<void()> tick = [&] {
    ++ticks;
    zup::vyxAddTimeout(10, tick);
  };
  zup::vyxAddTimeout(10, tick);
  for (auto _ : state) zup::vyxFlushInput();
  state.counters["ticks"] = static_cast<double>(ticks);
  zup::vyxReset();
  close(fds[0]);
  close(fds[1]);
}
BENCHMARK(BM_FlushInputRunning);

// A wait that arms a timeout and cancels it again, with 100 other timeouts pending.
void BM_AddCancelTimeout(benchmark::State& state) {
  zup::vyxReset();
  for (int i = 0; i < 100; ++i) zup::vyxAddTimeout(60'000 + i, [] {});
  for (auto _ : state) zup::vyxCancelTimeout(zup::vyxAddTimeout(1000, [] {}));
  zup::vyxReset();
}
BENCHMARK(BM_AddCancelTimeout);

}  // namespace

BENCHMARK_MAIN();
