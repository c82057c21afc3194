// Linux keeps every wait to the microsecond already.
#include "platform/timers.h"

namespace platform {

void useFineTimers() {}

}  // namespace platform
