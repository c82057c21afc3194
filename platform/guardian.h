// Ending the process trees, however this process ends.
#pragma once

namespace platform {

// However this process ends, every unreleased tree then ends and its folder goes
// (Linux: a guardian process; Windows: the trees' jobs and zorvanti-watch.exe).
// What earlier runs left is removed too.
// Called once, after useAbsoluteTemporaryDirectory(), before any thread starts.
void startGuardian();

}  // namespace platform
