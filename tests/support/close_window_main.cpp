// SPDX-License-Identifier: GPL-3.0-or-later
// Waits until a process shows a viewable window of a given title on the display, and then closes
// it as a user does with its close box: for a script that starts the program as a user would and
// ends it as a user would.
// Usage: close_window PID TITLE SECONDS
// Exits 0 once the window was asked to close, 1 when the process ended first or SECONDS passed.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <signal.h>

#include "tests/support/x11_windows.h"

namespace {

bool alive(pid_t pid)
{
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: close_window PID TITLE SECONDS\n");
        return 2;
    }
    const pid_t pid = static_cast<pid_t>(std::atol(argv[1]));
    const char* title = argv[2];
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(std::atol(argv[3]));
    while (std::chrono::steady_clock::now() < deadline) {
        if (!alive(pid)) {
            std::fprintf(stderr, "close_window: process %d ended before it showed \"%s\"\n",
                         int(pid), title);
            return 1;
        }
        if (closeWindowsOf(pid, title) > 0)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::fprintf(stderr, "close_window: process %d showed no window \"%s\" in %s s\n", int(pid),
                 title, argv[3]);
    return 1;
}
