// How finely this process's waits are kept.
#pragma once

namespace platform {

// Called once at start-up: from then on a wait of this process lasts as long as it asks, to the
// millisecond, where the system would otherwise round it up to its clock tick (15.6 ms by default
// on Windows). Nothing to do where waits are kept finely already.
void useFineTimers();

}  // namespace platform
