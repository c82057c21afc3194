// Requests to end this process, and ending it at once.
#pragma once

#include <functional>

namespace platform {

// Runs `handler` on the GUI thread when the session asks this process to end
// (Ctrl+C, terminal closed, log-off, shutdown); the handler calls endAsRequested().
// Called once, after the application object exists.
void onEndRequested(std::function<void()> handler);

// Ends the process at once with the status the request would have given it.
[[noreturn]] void endAsRequested();

// Flushes standard output and ends the process at once; no static destructor runs.
[[noreturn]] void endProcessNow(int status);

}  // namespace platform
