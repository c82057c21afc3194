// SPDX-License-Identifier: GPL-3.0-or-later
// Linux: SIGTERM, SIGINT and SIGHUP reach the event loop through a self-pipe.
#include "platform/end_requests.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

namespace platform {

namespace {

int endRequestPipe[2] = {-1, -1};
volatile std::sig_atomic_t requestedSignal = 0;
constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

void noteEndRequest(int signal)
{
    const int savedErrno = errno;
    requestedSignal = signal;
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(endRequestPipe[1], &byte, 1);
    errno = savedErrno;
}

}  // namespace

void onEndRequested(std::function<void()> handler)
{
    if (endRequestPipe[0] >= 0 || ::pipe2(endRequestPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier =
        new QSocketNotifier(endRequestPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, handler] {
        char bytes[16];
        while (::read(endRequestPipe[0], bytes, sizeof bytes) > 0) {}
        notifier->setEnabled(false);  // the handler ends the process
        handler();
    });
    struct sigaction action {};
    action.sa_handler = noteEndRequest;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kEndSignals)
        ::sigaction(signal, &action, nullptr);
}

void endAsRequested()
{
    std::cout.flush();
    std::fflush(nullptr);
    const int signal = requestedSignal ? static_cast<int>(requestedSignal) : SIGTERM;
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

void endProcessNow(int status)
{
    std::cout.flush();
    std::fflush(nullptr);
    ::_exit(status);
}

}  // namespace platform
