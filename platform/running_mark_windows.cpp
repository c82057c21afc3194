// SPDX-License-Identifier: GPL-3.0-or-later
// Windows: the named mutex Local\Zorvanti, closed with the process.
#include "platform/running_mark.h"

#include <windows.h>

namespace platform {

void markProgramRunning()
{
    ::CreateMutexW(nullptr, FALSE, L"Local\\Zorvanti");
}

}  // namespace platform
