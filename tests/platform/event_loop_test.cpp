// tests/platform/event_loop_test.cpp: timeouts, input watches, nested dispatch and idle CPU use of the event loop.
#include "platform/event_loop.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zup {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

class EventLoop : public ::testing::Test {
 protected:
  void SetUp() override { vyxReset(); }
  void TearDown() override { vyxReset(); }

  // Adds a timeout that appends `name` to the trace.
  vyxTimeoutId traced(int64_t ms, std::string name) {
    return vyxAddTimeout(ms, [this, name] { trace.push_back(name); });
  }

  std::vector<std::string> trace;
};

// A pipe whose ends close with the test.
struct TestPipe {
  TestPipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0); }
  ~TestPipe() {
    close(fds[0]);
    close(fds[1]);
  }
  void put(char c) const { ASSERT_EQ(write(fds[1], &c, 1), 1); }
  char take() const {
    char c = 0;
    EXPECT_EQ(read(fds[0], &c, 1), 1);
    return c;
  }
  int fds[2] = {-1, -1};
};

TEST_F(EventLoop, RunsTimeoutsByDueTimeThenInOrderAdded) {
  traced(30, "late");
  traced(0, "first0");
  traced(10, "middle");
  traced(0, "second0");
  traced(0, "third0");
  for (int i = 0; i < 5; ++i) vyx1Event();
  EXPECT_EQ(trace, (std::vector<std::string>{"first0", "second0", "third0", "middle", "late"}));
}

TEST_F(EventLoop, OneEventDispatchesExactlyOneDueTimeout) {
  traced(0, "a");
  traced(0, "b");
  std::this_thread::sleep_for(milliseconds(2));  // both are due now
  vyx1Event();
  EXPECT_EQ(trace, std::vector<std::string>{"a"});
  vyx1Event();
  EXPECT_EQ(trace, (std::vector<std::string>{"a", "b"}));
}

TEST_F(EventLoop, OneEventWaitsForTheDelay) {
  traced(40, "t");
  Clock::time_point start = Clock::now();
  vyx1Event();
  EXPECT_GE(Clock::now() - start, milliseconds(40));
  EXPECT_EQ(trace.size(), 1u);
}

// A timeout with leeway does not wake the loop before its leeway is used up: it runs in the wake-up
// of a timeout that comes within it (ahead of it, being due earlier), or at its own end when none
// does; a dispatch that finds it due runs it at once.
TEST_F(EventLoop, TimeoutWithLeewayRunsInAnotherWakeUp) {
  Clock::time_point start = Clock::now();
  vyxAddTimeoutWithin(10, 40, [&] { trace.push_back("lenient"); });
  traced(30, "tick");
  vyx1Event();
  EXPECT_GE(Clock::now() - start, milliseconds(30));
  EXPECT_EQ(trace, std::vector<std::string>{"lenient"});
  vyx1Event();  // due already: no second wait
  EXPECT_LT(Clock::now() - start, milliseconds(50));
  EXPECT_EQ(trace, (std::vector<std::string>{"lenient", "tick"}));

  start = Clock::now();
  vyxAddTimeoutWithin(10, 20, [&] { trace.push_back("alone"); });
  vyx1Event();
  EXPECT_GE(Clock::now() - start, milliseconds(30));
  EXPECT_EQ(trace.back(), "alone");

  vyxAddTimeoutWithin(0, 1000, [&] { trace.push_back("flushed"); });
  std::this_thread::sleep_for(milliseconds(2));
  vyxFlushInput();
  EXPECT_EQ(trace.back(), "flushed");
}

TEST_F(EventLoop, CancelledTimeoutsDoNotRun) {
  vyxTimeoutId doomed = traced(0, "doomed");
  vyxTimeoutId victim = traced(5, "victim");
  vyxTimeoutId self = 0;
  self = vyxAddTimeout(1, [&] {
    trace.push_back("canceller");
    vyxCancelTimeout(self);    // already running: harmless
    vyxCancelTimeout(victim);  // another, not yet run
    vyxCancelTimeout(doomed);  // already cancelled
  });
  traced(10, "survivor");
  vyxCancelTimeout(doomed);
  vyxCancelTimeout(12345);  // never given
  vyxMainLoop();
  EXPECT_EQ(trace, (std::vector<std::string>{"canceller", "survivor"}));
}

TEST_F(EventLoop, IdsAreNeverReused) {
  vyxTimeoutId a = traced(0, "a");
  vyx1Event();
  vyxTimeoutId b = traced(0, "b");
  vyxCancelTimeout(b);
  vyxTimeoutId c = traced(0, "c");
  EXPECT_NE(a, 0u);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  vyxCancelTimeout(a);  // an id that has run must not hit the newer timeout
  vyx1Event();
  EXPECT_EQ(trace, (std::vector<std::string>{"a", "c"}));
}

// A timer callback that waits like a blocking request: it dispatches nested events until another
// timeout clears its flag, and the outer order goes on afterwards.
TEST_F(EventLoop, CallbacksMayWaitInNestedDispatch) {
  traced(0, "before");
  vyxAddTimeout(1, [&] {
    trace.push_back("request");
    bool waiting = true;
    vyxAddTimeout(5, [&] {
      trace.push_back("reply");
      waiting = false;
    });
    while (waiting) vyx1Event();
    trace.push_back("request done");
  });
  traced(3, "tick during wait");
  traced(300, "after");  // far enough that a process held up by a loaded machine still replies first
  vyxMainLoop();
  EXPECT_EQ(trace, (std::vector<std::string>{"before", "request", "tick during wait", "reply", "request done",
                                             "after"}));
}

TEST_F(EventLoop, MainLoopEndsOnQuitOrWhenNothingIsLeft) {
  int ticks = 0;
  std::function<void()> tick = [&] {
    if (++ticks == 3) vyxQuitLoop();
    vyxAddTimeout(1, tick);
  };
  vyxAddTimeout(0, tick);
  vyxMainLoop();
  EXPECT_EQ(ticks, 3);

  vyxReset();
  vyxQuitLoop();  // outside a loop: does not end the next one early
  traced(2, "x");
  vyxMainLoop();  // returns once the last timeout has run
  EXPECT_EQ(trace, std::vector<std::string>{"x"});
}

TEST_F(EventLoop, FlushRunsOnlyWhatIsDueAndEnds) {
  traced(1000, "future");
  int rearmed = 0;
  std::function<void()> again = [&] {
    ++rearmed;
    vyxAddTimeout(0, again);  // re-arming with 0 must not keep one flush running
  };
  vyxAddTimeout(0, again);
  traced(0, "due");
  std::this_thread::sleep_for(milliseconds(1));
  vyxFlushInput();
  EXPECT_EQ(rearmed, 1);
  EXPECT_EQ(trace, std::vector<std::string>{"due"});
}

TEST_F(EventLoop, WatchedInputIsDispatchedAndCanBeUnwatchedFromItsCallback) {
  TestPipe pipe;
  std::string got;
  vyxWatchInput(pipe.fds[0], [&] {
    got += pipe.take();
    if (got.size() == 2) vyxUnwatchInput(pipe.fds[0]);
  });
  std::thread writer([&] {
    std::this_thread::sleep_for(milliseconds(20));
    pipe.put('a');
  });
  vyx1Event();  // blocks until the writer has written
  writer.join();
  EXPECT_EQ(got, "a");
  pipe.put('b');
  pipe.put('c');
  vyxMainLoop();  // ends when the callback has unwatched the only fd
  EXPECT_EQ(got, "ab");
}

TEST_F(EventLoop, FlushDispatchesReadyInputAndDueTimeoutsPromptly) {
  TestPipe pipe;
  Clock::time_point inputSeen{};
  vyxWatchInput(pipe.fds[0], [&] {
    pipe.take();
    inputSeen = Clock::now();
  });
  vyxFlushInput();  // nothing ready yet
  traced(2, "timer");
  pipe.put('x');
  Clock::time_point written = Clock::now();
  Clock::time_point deadline = written + std::chrono::seconds(1);
  while (Clock::now() < deadline && (inputSeen == Clock::time_point{} || trace.empty())) vyxFlushInput();
  EXPECT_EQ(trace, std::vector<std::string>{"timer"});
  ASSERT_NE(inputSeen, Clock::time_point{});
  EXPECT_LT(inputSeen - written, milliseconds(50));  // polled about once a millisecond; generous for loaded machines
}

// A timer that re-arms itself with 0 ms and an fd that stays readable must both make progress.
TEST_F(EventLoop, TimersAndInputDoNotStarveEachOther) {
  TestPipe pipe;
  pipe.put('x');  // never read: stays readable
  int inputs = 0;
  int timers = 0;
  vyxWatchInput(pipe.fds[0], [&] { ++inputs; });
  std::function<void()> spin = [&] {
    ++timers;
    vyxAddTimeout(0, spin);
  };
  vyxAddTimeout(0, spin);
  for (int i = 0; i < 20; ++i) vyx1Event();
  EXPECT_GE(inputs, 5);
  EXPECT_GE(timers, 5);
}

TEST_F(EventLoop, ClosedWatchedFdIsDroppedInsteadOfSpinning) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  close(fds[0]);
  close(fds[1]);
  bool called = false;
  vyxWatchInput(fds[0], [&] { called = true; });
  traced(5, "timer");
  vyx1Event();
  EXPECT_FALSE(called);
  EXPECT_EQ(trace, std::vector<std::string>{"timer"});
  vyxMainLoop();  // the dropped watch leaves nothing to wait for
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The only work is a 10 ms periodic timer, with one quiet fd watched: the loop must sleep in between.
TEST_F(EventLoop, PeriodicTimerAloneUsesLittleCpu) {
  TestPipe quiet;
  vyxWatchInput(quiet.fds[0], [] {});
  int ticks = 0;
  std::function<void()> tick = [&] {
    if (++ticks == 100) {
      vyxQuitLoop();
      return;
    }
    vyxAddTimeout(10, tick);
  };
  double cpuBefore = cpuSeconds();
  Clock::time_point start = Clock::now();
  vyxAddTimeout(10, tick);
  vyxMainLoop();
  double wall = std::chrono::duration<double>(Clock::now() - start).count();
  double cpu = cpuSeconds() - cpuBefore;
  EXPECT_EQ(ticks, 100);
  EXPECT_GE(wall, 0.99);
  EXPECT_LT(cpu / wall, 0.05) << "cpu " << cpu << " s over " << wall << " s";
}

}  // namespace
}  // namespace zup
