// SPDX-License-Identifier: GPL-3.0-or-later
// Runs one test executable and fails it if anything it started outlives it. As a child
// subreaper it sees detached processes too, and kills what is left by process id.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/process_table.h"

namespace {

pid_t testProcess = -1;

void forwardSignal(int signal)
{
    if (testProcess > 0)
        ::kill(testProcess, signal);
}

void reapOrphans()
{
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {}
}

int waitForTest()
{
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(-1, &status, 0);
        if (ended == testProcess)
            break;
        if (ended < 0 && errno != EINTR)
            return 1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    std::fprintf(stderr, "process_guard: test ended by signal %d\n", WTERMSIG(status));
    return 1;
}

// Processes that are on their way out get a few seconds before they count as left behind.
std::vector<ProcessEntry> leftoversAfterGrace()
{
    std::vector<ProcessEntry> left;
    for (int i = 0; i < 50; ++i) {
        reapOrphans();
        left = descendantsOf(::getpid());
        if (left.empty())
            break;
        ::usleep(100 * 1000);
    }
    return left;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: process_guard COMMAND [ARGS...]\n");
        return 2;
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    testProcess = ::fork();
    if (testProcess == 0) {
        ::execvp(argv[1], argv + 1);
        std::perror("process_guard: exec");
        ::_exit(127);
    }
    std::signal(SIGTERM, forwardSignal);
    std::signal(SIGINT, forwardSignal);
    int status = waitForTest();

    const auto left = leftoversAfterGrace();
    for (const auto& entry : left) {
        std::fprintf(stderr, "process_guard: left running: %d %s\n", entry.pid,
                     commandLineOf(entry.pid).substr(0, 160).c_str());
        ::kill(entry.pid, SIGKILL);
    }
    reapOrphans();
    if (!left.empty()) {
        std::fprintf(stderr, "process_guard: %zu process(es) were left running\n", left.size());
        status = status ? status : 1;
    }
    return status;
}
