// Windows: the user's rights.
#include "platform/system.h"

namespace platform {

// Windows has no separate administrator mode for the browser's sandbox: it works for all users.
bool runningAsRoot()
{
    return false;
}

}  // namespace platform
