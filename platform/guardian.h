// Ending what this process started, however this process ends.
#pragma once

namespace platform {

// Called once at start-up, after useAbsoluteTemporaryDirectory() and before any thread starts.
// From then on, however this process ends (returns, crashes, is killed, loses its display), every
// process tree it started and has not released ends and its folder is deleted within a few
// seconds: on Linux by a guardian process, on Windows by each tree's job and the watcher program
// zorvanti-watch.exe beside this executable. The guardian or watcher first removes what an
// earlier run left behind (tree_folders.h).
void startGuardian();

}  // namespace platform
