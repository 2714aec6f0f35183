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

// Dispatches events and timeouts until vyxQuitLoop() (the process normally ends from a callback).
void vyxMainLoop();
void vyxQuitLoop();

// Runs `callback` once, from the loop, after `milliseconds` (0: as soon as possible).
// Timeouts due at the same moment run in the order they were added.
vyxTimeoutId vyxAddTimeout(int64_t milliseconds, vyxCallback callback);
void vyxCancelTimeout(vyxTimeoutId id);

// Waits for one timeout or input to be due and dispatches exactly that one.
void vyx1Event();

// Dispatches what is already due, without waiting; cheap when nothing is.
void vyxFlushInput();

// Watches a file descriptor for input; `onReady` runs from the loop when it is readable.
void vyxWatchInput(int fd, vyxCallback onReady);
void vyxUnwatchInput(int fd);

// Drops every timeout and watch (tests).
void vyxReset();

}  // namespace zup
