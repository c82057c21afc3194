// SPDX-License-Identifier: GPL-3.0-or-later
// The user's rights.
#pragma once

namespace platform {

// Whether this process runs as root; always false on Windows.
bool runningAsRoot();

}  // namespace platform
