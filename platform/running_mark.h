// SPDX-License-Identifier: GPL-3.0-or-later
// A mark that Zorvanti runs, which the installer and uninstaller look for.
#pragma once

namespace platform {

// Called once at start-up; the mark stays until this process ends.
void markProgramRunning();

}  // namespace platform
