// Ending the process trees, however this process ends.
#pragma once

namespace platform {

// Called once at start-up, after useAbsoluteTemporaryDirectory(), before any thread starts.
// However this process ends, every unreleased tree ends and its folder goes within seconds;
// what earlier runs left is removed first. Linux: a guardian process; Windows: the trees'
// jobs and zorvanti-watch.exe.
void startGuardian();

}  // namespace platform
