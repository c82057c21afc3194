// SPDX-License-Identifier: GPL-3.0-or-later
// Ending the process trees, however this process ends.
#pragma once

#include <QString>

namespace platform {

// However this process ends, its unreleased trees then end and their folders go,
// as do what earlier runs left (Linux: zorvanti-guard; Windows: jobs, zorvanti-watch.exe,
// each beside this program). Called once, after useAbsoluteTemporaryDirectory(), before any
// thread. False with `error` set when that program cannot be started; all else works on.
bool startGuardian(QString& error);

}  // namespace platform
