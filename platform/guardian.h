// Ending what this process started, however this process ends.
#pragma once

namespace platform {

// Called once at start-up, before any thread is started. Makes the temporary directory an
// absolute path for this process and all it starts (a relative one names the same place from any
// working directory), and from then on, whenever this process ends in any way (returns, crashes,
// is killed outright, loses its display), every process tree it started and has not released
// ends and its folder is deleted, within a few seconds (see process_tree.h): on Linux a guardian
// process does both, on Windows each tree's job ends it with this process and a watcher process
// deletes the folders. Each guardian or watcher first removes what an earlier run left when
// nothing was left to clean up after it (tree_folders.h). Under Wine, a Linux program that a
// Windows one starts is out of its job's reach.
//
// On Windows the watcher is the program zorvanti-watch.exe beside this executable, started
// outside this process's tree; without it, folders are left to the next start.
void endChildrenWithThisProcess();

}  // namespace platform
