// SPDX-License-Identifier: GPL-3.0-or-later
// Waits kept to the millisecond.
#pragma once

namespace platform {

// Called once: waits are not rounded up to the tick (15.6 ms on Windows).
void useFineTimers();

}  // namespace platform
