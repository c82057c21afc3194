// Waits kept to the millisecond.
#pragma once

namespace platform {

// Called once: waits are no longer rounded up to the clock tick (15.6 ms on Windows).
void useFineTimers();

}  // namespace platform
