// SPDX-License-Identifier: GPL-3.0-or-later
// Windows: the user's rights.
#include "platform/system.h"

namespace platform {

// The browser's sandbox works for every Windows user.
bool runningAsRoot()
{
    return false;
}

}  // namespace platform
