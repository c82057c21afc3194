// Windows: each tree's kill-on-close job ends it when this process ends, however it ends: the
// system closes the job's last handle then.
#include "platform/guardian.h"

#include "platform/files.h"

namespace platform {

void endChildrenWithThisProcess()
{
    useAbsoluteTemporaryDirectory();
}

}  // namespace platform
