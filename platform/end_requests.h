// SPDX-License-Identifier: GPL-3.0-or-later
// Requests to end this process, and ending it at once.
#pragma once

#include <functional>

namespace platform {

// Runs `handler`, which calls endAsRequested(), on the GUI thread when asked to end
// (Ctrl+C, terminal closed, log-off, shutdown). Called once, after QApplication exists.
void onEndRequested(std::function<void()> handler);

// Ends at once with the status the request would have given.
[[noreturn]] void endAsRequested();

// Flushes standard output and ends at once; no static destructor runs.
[[noreturn]] void endProcessNow(int status);

}  // namespace platform
