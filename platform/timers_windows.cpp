// SPDX-License-Identifier: GPL-3.0-or-later
// Windows: a 1 ms timer resolution for the whole run, also while the window is hidden.
#include "platform/timers.h"

#include <windows.h>
#include <timeapi.h>

namespace platform {

namespace {

// Windows 11 ignores the resolution of hidden windows unless told not to; older ones refuse
// the flag harmlessly.
void keepFineTimersWhileHidden()
{
    using SetInformation = BOOL(WINAPI*)(HANDLE, PROCESS_INFORMATION_CLASS, LPVOID, DWORD);
    const auto setInformation = reinterpret_cast<SetInformation>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetProcessInformation")));
    if (!setInformation)
        return;
    PROCESS_POWER_THROTTLING_STATE state = {};
    state.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
    state.ControlMask = PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION;
    state.StateMask = 0;  // throttling off: the resolution is kept
    setInformation(::GetCurrentProcess(), ProcessPowerThrottling, &state, sizeof state);
}

}  // namespace

void useFineTimers()
{
    keepFineTimersWhileHidden();
    ::timeBeginPeriod(1);
}

}  // namespace platform
