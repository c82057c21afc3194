// The user's rights.
#pragma once

namespace platform {

// Whether this process runs with the administrator's rights (root).
bool runningAsRoot();

}  // namespace platform
