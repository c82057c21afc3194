// Windows: the mark is the named mutex Local\Zorvanti, which the installer opens to see whether
// the program runs in this session. Its handle is never closed: the system closes it with the
// process.
#include "platform/running_mark.h"

#include <windows.h>

namespace platform {

void markProgramRunning()
{
    ::CreateMutexW(nullptr, FALSE, L"Local\\Zorvanti");
}

}  // namespace platform
