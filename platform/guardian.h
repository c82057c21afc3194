// Ending the process trees, however this process ends.
#pragma once

namespace platform {

// However this process ends, its unreleased trees then end and their folders go,
// as do what earlier runs left (Linux: a guardian; Windows: jobs, zorvanti-watch.exe).
// Called once, after useAbsoluteTemporaryDirectory(), before any thread.
void startGuardian();

}  // namespace platform
