// Linux: the package manager replaces the files of a running program safely (the running one
// keeps the old ones open), so nothing looks for a mark.
#include "platform/running_mark.h"

namespace platform {

void markProgramRunning() {}

}  // namespace platform
