// Requests from the user's session to end this process, and ending it at once.
#pragma once

#include <functional>

namespace platform {

// When the user's session asks this process to end (Ctrl+C, the terminal closed, log-out, system
// shutdown), `handler` runs on the calling thread's event loop instead of the process ending at
// once; it ends the process with endAsRequested(). Called once, on the GUI thread, after the
// application object exists.
void onEndRequested(std::function<void()> handler);

// Ends the process at once with the status that the request to end gives it by default.
[[noreturn]] void endAsRequested();

// Flushes standard output and ends the process at once with the status: no static destructor
// runs, so threads that were never joined cannot meet destroyed objects.
[[noreturn]] void endProcessNow(int status);

}  // namespace platform
