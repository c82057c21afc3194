// Linux: the user's rights and where programs are.
#include "platform/system.h"

#include <unistd.h>

#include <QStandardPaths>

namespace platform {

bool runningAsRoot()
{
    return ::geteuid() == 0;
}

QString findProgram(const QString& name)
{
    return QStandardPaths::findExecutable(name);
}

}  // namespace platform
