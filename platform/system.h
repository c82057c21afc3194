// What the tool asks of the system it runs on: the user's rights and where its programs are.
#pragma once

#include <QString>

namespace platform {

// Whether this process runs with the administrator's rights (root).
bool runningAsRoot();

// The program the tool starts by this name (without ".exe"): on PATH, and on Windows first beside
// the tool's own executable, where Windows itself looks first. Empty when there is none.
QString findProgram(const QString& name);

}  // namespace platform
