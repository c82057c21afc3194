// Linux: waits are kept finely already.
#include "platform/timers.h"

namespace platform {

void useFineTimers() {}

}  // namespace platform
