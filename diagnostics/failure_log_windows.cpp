// Windows: a window program has no console, so the lines also go to a file.
#include "diagnostics/failure_log.h"

#include <QDir>

namespace diagnostics {

QString logFilePath()
{
    return QDir::toNativeSeparators(QDir::current().absoluteFilePath(kFileName));
}

}  // namespace diagnostics
