// platform/event_loop.cpp: the single-threaded event loop: one-shot timeouts on the monotonic clock and fds watched with poll.
#include "platform/event_loop.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zup {
namespace {

using Clock = std::chrono::steady_clock;
using Nanos = std::chrono::nanoseconds;

// Ready input is looked for at most this often by vyxFlushInput.
constexpr Nanos kInputPollInterval = std::chrono::milliseconds(1);

constexpr Clock::time_point kNever = Clock::time_point::max();

// A pending timeout: when it is due, the latest moment the loop wakes for it, and what it runs.
// Timeouts are ordered by due time, then by the order they were added (the id grows by one per add).
struct Timer {
  Clock::time_point due;
  vyxTimeoutId id;
  Clock::time_point wakeBy;  // its due time, plus the leeway of vyxAddTimeoutWithin
  vyxCallback callback;
  bool before(const Timer& other) const { return due != other.due ? due < other.due : id < other.id; }
};

// A watched descriptor. The callback is shared so that a callback that unwatches its own fd
// (or replaces its watch) does not destroy itself while it runs.
struct Watch {
  int fd;
  std::shared_ptr<vyxCallback> onReady;
};

enum class EventKind { None, Timer, Input };

// The loop's whole state. Every dispatch takes what it needs out of here before calling a
// callback, so callbacks may add, cancel, watch, unwatch and dispatch (nested) freely.
struct EventLoopState {
  std::string appName;                             // from vyxInitialize
  // Pending timeouts, the earliest last: a handful of periodic ones and a few waits, so a vector
  // costs no allocation per turn, and the earliest comes off its end.
  std::vector<Timer> timers;
  std::vector<pollfd> pollFds;                     // the poll set of the last wait, kept for its storage
  vyxTimeoutId lastId = 0;                         // ids are never reused, 0 is never given
  std::vector<Watch> watches;                      // in the order they were added
  size_t nextWatch = 0;                            // where the next input search starts (fairness)
  EventKind lastDispatched = EventKind::None;      // timers and input take turns when both are due
  Clock::time_point nextInputPoll{};               // vyxFlushInput polls the fds no earlier than this
  Clock::time_point quietSince{};  // the last wait found no watched fd ready then; {} otherwise
  int mainLoopDepth = 0;                           // vyxMainLoop calls running (they may nest)
  bool quit = false;                               // the innermost running main loop is to return
};

EventLoopState& loop() {
  static EventLoopState state;
  return state;
}

Clock::time_point nextDue() {
  const EventLoopState& s = loop();
  return s.timers.empty() ? kNever : s.timers.back().due;
}

bool timerDue(Clock::time_point now) { return nextDue() <= now; }

// The moment a wait must end for the timeouts: the earliest wake-by time. The table holds a
// handful of periodic timeouts, so a walk costs less than keeping a second order.
Clock::time_point nextWake() {
  Clock::time_point wake = kNever;
  const std::vector<Timer>& timers = loop().timers;
  for (auto timer = timers.rbegin(); timer != timers.rend() && timer->due < wake; ++timer) {
    wake = std::min(wake, timer->wakeBy);  // later entries are due later still
  }
  return wake;
}

// Takes the earliest timeout out of the table and runs it.
void runFirstTimer() {
  EventLoopState& s = loop();
  vyxCallback callback = std::move(s.timers.back().callback);
  s.timers.pop_back();
  s.lastDispatched = EventKind::Timer;
  if (callback) callback();
}

// Runs the watch of `fd` if it is still watched.
void runWatch(int fd) {
  EventLoopState& s = loop();
  for (const Watch& watch : s.watches) {
    if (watch.fd != fd) continue;
    std::shared_ptr<vyxCallback> onReady = watch.onReady;
    s.lastDispatched = EventKind::Input;
    if (onReady && *onReady) (*onReady)();
    return;
  }
}

// The poll set in watch order, rotated so that the search starts at `nextWatch`.
std::vector<pollfd> pollSet() {
  EventLoopState& s = loop();
  std::vector<pollfd> fds = std::move(s.pollFds);  // reuses the storage of the last wait
  fds.clear();
  size_t count = s.watches.size();
  for (size_t i = 0; i < count; ++i) {
    fds.push_back({s.watches[(s.nextWatch + i) % count].fd, POLLIN, 0});
  }
  return fds;
}

// Gives the poll set's storage back for the next wait.
void keepPollSet(std::vector<pollfd>&& fds) { loop().pollFds = std::move(fds); }

// Drops the watches of descriptors that are not open (POLLNVAL): they would make poll return at once forever.
void dropInvalid(const std::vector<pollfd>& fds) {
  for (const pollfd& p : fds) {
    if (p.revents & POLLNVAL) vyxUnwatchInput(p.fd);
  }
}

// Waits in poll until one fd is ready or `deadline` passes. Gives the ready fds' poll set, or an empty set.
std::vector<pollfd> waitForInput(Clock::time_point deadline) {
  std::vector<pollfd> fds = pollSet();
  timespec wait{};
  timespec* waitPointer = nullptr;
  if (deadline != kNever) {
    Nanos left = std::max(Nanos(0), deadline - Clock::now());
    wait.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
    wait.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
    waitPointer = &wait;
  }
  int ready = ppoll(fds.data(), fds.size(), waitPointer, nullptr);
  loop().quietSince = ready == 0 && !fds.empty() ? Clock::now() : Clock::time_point{};
  if (ready <= 0) {
    keepPollSet(std::move(fds));
    return {};
  }
  dropInvalid(fds);
  return fds;
}

constexpr short kReadyEvents = POLLIN | POLLPRI | POLLHUP | POLLERR;

// Runs the first ready fd of `fds` (in rotated order) and moves the fairness start past it.
bool runFirstReady(const std::vector<pollfd>& fds) {
  EventLoopState& s = loop();
  for (const pollfd& p : fds) {
    if ((p.revents & kReadyEvents) == 0 || (p.revents & POLLNVAL)) continue;
    for (size_t i = 0; i < s.watches.size(); ++i) {
      if (s.watches[i].fd == p.fd) s.nextWatch = i + 1;
    }
    runWatch(p.fd);
    return true;
  }
  return false;
}

}  // namespace

void vyxInitialize(std::string_view appName, void*, int, int) { loop().appName = std::string(appName); }

vyxTimeoutId vyxAddTimeoutWithin(int64_t milliseconds, int64_t leewayMilliseconds, vyxCallback callback) {
  EventLoopState& s = loop();
  Clock::time_point due = Clock::now() + std::chrono::milliseconds(std::max<int64_t>(milliseconds, 0));
  Clock::time_point wakeBy = due + std::chrono::milliseconds(std::max<int64_t>(leewayMilliseconds, 0));
  vyxTimeoutId id = ++s.lastId;
  Timer timer{due, id, wakeBy, std::move(callback)};
  // The earliest last: the new one goes before (nearer the front than) every timer it is due
  // before; the search runs from the end, where a periodic timeout usually lands.
  auto place = std::upper_bound(s.timers.rbegin(), s.timers.rend(), timer,
                                [](const Timer& a, const Timer& b) { return a.before(b); });
  s.timers.insert(place.base(), std::move(timer));
  return id;
}

vyxTimeoutId vyxAddTimeout(int64_t milliseconds, vyxCallback callback) {
  return vyxAddTimeoutWithin(milliseconds, 0, std::move(callback));
}

void vyxCancelTimeout(vyxTimeoutId id) {
  EventLoopState& s = loop();
  auto found = std::find_if(s.timers.begin(), s.timers.end(), [id](const Timer& timer) { return timer.id == id; });
  if (found != s.timers.end()) s.timers.erase(found);
}

void vyxWatchInput(int fd, vyxCallback onReady) {
  EventLoopState& s = loop();
  auto shared = std::make_shared<vyxCallback>(std::move(onReady));
  for (Watch& watch : s.watches) {
    if (watch.fd == fd) {
      watch.onReady = std::move(shared);
      return;
    }
  }
  s.watches.push_back({fd, std::move(shared)});
  s.nextInputPoll = Clock::time_point{};  // look at the new fd on the next flush
}

void vyxUnwatchInput(int fd) {
  EventLoopState& s = loop();
  std::erase_if(s.watches, [fd](const Watch& watch) { return watch.fd == fd; });
}

// One dispatch. When a timeout is due and input is ready too, they take turns, so neither a
// timer that re-arms itself with 0 ms nor an fd that stays readable can starve the other.
void vyx1Event() {
  EventLoopState& s = loop();
  bool inputChecked = false;  // a wait in this call found no input, so it is the timer's turn
  for (;;) {
    Clock::time_point now = Clock::now();
    bool due = timerDue(now);
    if (due && (s.lastDispatched != EventKind::Timer || s.watches.empty() || inputChecked)) {
      runFirstTimer();
      return;
    }
    if (!due && s.timers.empty() && s.watches.empty()) return;  // nothing could ever happen
    std::vector<pollfd> fds = waitForInput(due ? now : nextWake());
    if (runFirstReady(fds)) return;
    if (due) {
      runFirstTimer();
      return;
    }
    // Woken at the deadline, or early (signal, or an fd that was dropped): look again, without
    // polling once more for a timer that has become due meanwhile.
    inputChecked = true;
  }
}

// Runs the timeouts that are due now and the input that is ready now, each at most once.
// Cheap when nothing is due: one read of the monotonic clock (no system call), and poll only
// when fds are watched and the last look at them is a millisecond old.
void vyxFlushInput() {
  EventLoopState& s = loop();
  Clock::time_point now = Clock::now();
  bool pollInput = !s.watches.empty() && now >= s.nextInputPoll;
  if (!pollInput && !timerDue(now)) return;

  // Timeouts added by the callbacks below wait for a later call, so this one always ends.
  vyxTimeoutId lastToRun = s.lastId;
  while (!s.timers.empty()) {
    const Timer& first = s.timers.back();
    if (first.due > now || first.id > lastToRun) break;
    runFirstTimer();
  }
  if (!pollInput) return;
  s.nextInputPoll = now + kInputPollInterval;
  std::vector<pollfd> fds = pollSet();
  if (poll(fds.data(), fds.size(), 0) <= 0) {
    keepPollSet(std::move(fds));
    return;
  }
  s.quietSince = Clock::time_point{};
  dropInvalid(fds);
  for (const pollfd& p : fds) {
    if ((p.revents & kReadyEvents) != 0 && (p.revents & POLLNVAL) == 0) runWatch(p.fd);
  }
}

// Returns after vyxQuitLoop, or when no timeout is pending and no fd is watched.
bool vyxInputQuiet() {
  const Clock::time_point since = loop().quietSince;
  return since != Clock::time_point{} && Clock::now() - since < kInputPollInterval;
}

void vyxMainLoop() {
  EventLoopState& s = loop();
  ++s.mainLoopDepth;
  while (!s.quit && (!s.timers.empty() || !s.watches.empty())) vyx1Event();
  s.quit = false;
  if (s.mainLoopDepth > 0) --s.mainLoopDepth;  // vyxReset may have run inside
}

// Outside a main loop there is nothing to end, and a later vyxMainLoop is not affected.
void vyxQuitLoop() {
  EventLoopState& s = loop();
  if (s.mainLoopDepth > 0) s.quit = true;
}

void vyxReset() { loop() = EventLoopState{}; }

}  // namespace zup
