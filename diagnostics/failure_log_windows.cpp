// Windows: a window program has no console; the file beside the cookies directory is where its
// user reads the causes.
#include "diagnostics/failure_log.h"

#include <QDir>

namespace diagnostics {

QString logFilePath()
{
    return QDir::toNativeSeparators(QDir::current().absoluteFilePath(kFileName));
}

}  // namespace diagnostics
