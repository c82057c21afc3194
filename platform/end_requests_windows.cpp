// SPDX-License-Identifier: GPL-3.0-or-later
// Windows: console events, log-off and shutdown reach the GUI thread.
#include "platform/end_requests.h"

#include <atomic>
#include <cstdio>
#include <iostream>

#include <windows.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

namespace platform {

namespace {

// Set by onEndRequested(), on the GUI thread.
DWORD mainThreadId()
{
    static const DWORD id = ::GetCurrentThreadId();
    return id;
}

}  // namespace

namespace {

std::function<void()>* endHandler = nullptr;
std::atomic<bool> endRequested{false};
// The status Windows would have given.
std::atomic<UINT> requestedStatus{0};

// Runs the handler once, on the GUI thread.
void requestEnd(UINT status)
{
    if (endRequested.exchange(true))
        return;
    requestedStatus = status;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { (*endHandler)(); },
        ::GetCurrentThreadId() == mainThreadId() ? Qt::DirectConnection
                                                 : Qt::BlockingQueuedConnection);
}

// Windows ends the process once this returns, unless the handler has already.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    requestEnd(event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? STATUS_CONTROL_C_EXIT : 0);
    return TRUE;
}

// Log-off and shutdown reach a window program as WM_ENDSESSION.
class SessionEndFilter : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, long*) override
    {
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message == WM_ENDSESSION && msg->wParam)
            requestEnd(0);
        return false;
    }
};

}  // namespace

void onEndRequested(std::function<void()> handler)
{
    if (endHandler)
        return;
    endHandler = new std::function<void()>(std::move(handler));
    mainThreadId();
    QCoreApplication::instance()->installNativeEventFilter(new SessionEndFilter);
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void endAsRequested()
{
    endProcessNow(int(requestedStatus.load()));
}

void endProcessNow(int status)
{
    std::cout.flush();
    std::fflush(nullptr);
    // No static destructor or DLL detach code runs.
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
    ::ExitProcess(static_cast<UINT>(status));  // not reached
}

}  // namespace platform
