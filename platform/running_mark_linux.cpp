// SPDX-License-Identifier: GPL-3.0-or-later
// Linux: the package manager replaces a running program's files safely; no mark is needed.
#include "platform/running_mark.h"

namespace platform {

void markProgramRunning() {}

}  // namespace platform
