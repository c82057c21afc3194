// What the tool asks of the system it runs on: the user's rights.
#pragma once

namespace platform {

// Whether this process runs with the administrator's rights (root).
bool runningAsRoot();

}  // namespace platform
