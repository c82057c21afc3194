// A mark that Zorvanti runs, which its installer and uninstaller look for before they replace or
// remove the program's files.
#pragma once

namespace platform {

// Called once at start-up; the mark stays until this process ends, however it ends.
void markProgramRunning();

}  // namespace platform
