// SPDX-License-Identifier: GPL-3.0-or-later
// Linux: the user's rights.
#include "platform/system.h"

#include <unistd.h>

namespace platform {

bool runningAsRoot()
{
    return ::geteuid() == 0;
}

}  // namespace platform
