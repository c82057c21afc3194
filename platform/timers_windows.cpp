// Windows rounds every wait up to its clock tick, 15.6 ms unless a process asks for a finer one:
// the press cycle's 0.2 s wait would last up to 0.216 s, the checkout's 1 s up to 1.016 s. The
// program asks for one millisecond for its whole life (since Windows 10 2004 that applies to
// this process alone), also while its window is minimized or hidden behind the browsers, where
// Windows 11 would otherwise stop honouring the request to save power.
#include "platform/timers.h"

#include <windows.h>
#include <timeapi.h>

namespace platform {

namespace {

// Windows 8 and later have SetProcessInformation; Windows 11 knows the flag, earlier ones refuse
// it harmlessly.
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
    state.StateMask = 0;  // controlled, and off: the request is honoured
    setInformation(::GetCurrentProcess(), ProcessPowerThrottling, &state, sizeof state);
}

}  // namespace

void useFineTimers()
{
    keepFineTimersWhileHidden();
    ::timeBeginPeriod(1);
}

}  // namespace platform
