// SPDX-License-Identifier: GPL-3.0-or-later
// Linux: waits are kept finely already.
#include "platform/timers.h"

namespace platform {

void useFineTimers() {}

}  // namespace platform
