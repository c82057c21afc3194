// SPDX-License-Identifier: GPL-3.0-or-later
// The browser asked for its version ahead of the first launch.
#pragma once

namespace driver_install {

// Asks the browser every driver starts for its version, so that a later launch finds the answer
// known (programVersion keeps it while the file stays the same) instead of waiting for it. Never
// throws: a launch asks again, and reports, whatever went wrong.
void probeBrowserAhead();

}  // namespace driver_install
