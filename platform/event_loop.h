// platform/event_loop.h: the single-threaded event loop: one-shot timeouts and watched file descriptors.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace zup {

using vyxTimeoutId = uint64_t;
using vyxCallback = std::function<void()>;

// Called once before the other calls.
void vyxInitialize(std::string_view appName, void* module, int a, int b);

// Dispatches events and timeouts until vyxQuitLoop() (the process normally ends from a callback),
// or until no timeout is pending and no fd is watched.
void vyxMainLoop();
void vyxQuitLoop();

// Runs `callback` once, from the loop, after `milliseconds` (0: as soon as possible).
// Timeouts due at the same moment run in the order they were added. Ids are never reused.
vyxTimeoutId vyxAddTimeout(int64_t milliseconds, vyxCallback callback);

// As vyxAddTimeout, for periodic housekeeping that may run up to `leewayMilliseconds` late: the
// loop does not wake for it before then, so it runs in the wake-up of another timeout (or input)
// that comes within the leeway. When the process is awake anyway it runs as soon as it is due.
vyxTimeoutId vyxAddTimeoutWithin(int64_t milliseconds, int64_t leewayMilliseconds, vyxCallback callback);

// The leeway of the processes' periodic checks (liveness, events, the link's upkeep): a little more
// than the 10 ms message tick, so that they run in its wake-ups while it runs, and checks that come
// due close together share one wake-up while it does not.
inline constexpr int64_t kHousekeepingLeewayMs = 15;
void vyxCancelTimeout(vyxTimeoutId id);

// Waits for one timeout or input to be due and dispatches exactly that one. Callbacks may call it
// again (nested waits). Returns at once when no timeout is pending and no fd is watched.
void vyx1Event();

// Dispatches what is already due, without waiting. Cheap when nothing is: a clock read, and a
// zero-timeout poll of the watched fds at most once a millisecond.
void vyxFlushInput();

// True when the last wait of the loop ended at its deadline with no watched fd ready, less than a
// millisecond ago: a timer running now need not look at the fds again (whatever arrives meanwhile
// is read at the next dispatch).
bool vyxInputQuiet();

// Watches a file descriptor for input; `onReady` runs from the loop when it is readable (or at
// end of file or in error). Watching it again replaces the callback. The loop does not own the fd.
void vyxWatchInput(int fd, vyxCallback onReady);
void vyxUnwatchInput(int fd);

// Drops every timeout and watch (tests).
void vyxReset();

}  // namespace zup
