// Waits kept to the millisecond.
#pragma once

namespace platform {

// Called once at start-up: from then on this process's waits are not rounded up to the
// system's clock tick (15.6 ms on Windows).
void useFineTimers();

}  // namespace platform
