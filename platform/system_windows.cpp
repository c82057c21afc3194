// Windows: the user's rights and where programs are.
#include "platform/system.h"

#include <QCoreApplication>
#include <QStandardPaths>

namespace platform {

// Windows has no separate administrator mode for the browser's sandbox: it works for all users.
bool runningAsRoot()
{
    return false;
}

QString findProgram(const QString& name)
{
    const QString beside =
        QStandardPaths::findExecutable(name, {QCoreApplication::applicationDirPath()});
    return beside.isEmpty() ? QStandardPaths::findExecutable(name) : beside;
}

}  // namespace platform
