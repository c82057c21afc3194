// Linux: the causes go to standard error only, where a terminal shows them.
#include "diagnostics/failure_log.h"

namespace diagnostics {

QString logFilePath()
{
    return QString();
}

}  // namespace diagnostics
