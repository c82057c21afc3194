// Linux: standard error only.
#include "diagnostics/failure_log.h"

namespace diagnostics {

QString logFilePath()
{
    return QString();
}

}  // namespace diagnostics
