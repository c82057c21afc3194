// Ending what this process started, however this process ends.
#pragma once

namespace platform {

// Called once at start-up, before any thread is started. Makes the temporary directory an
// absolute path for this process and all it starts (a relative one names the same place from any
// working directory), and from then on, whenever this process ends in any way (returns, crashes,
// is killed outright, loses its display), every process tree it started and has not released
// ends (see process_tree.h). On Linux a guardian process then also deletes the trees' folders
// within a few seconds; on Windows each tree's job ends it with this process, and a folder left
// by a hard end stays in the user's own temporary folder, which only that user can read.
void endChildrenWithThisProcess();

}  // namespace platform
