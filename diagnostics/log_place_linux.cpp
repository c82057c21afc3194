// SPDX-License-Identifier: GPL-3.0-or-later
// Linux: $XDG_STATE_HOME/zorvanti, else ~/.local/state/zorvanti; plain UTF-8 lines.
#include "diagnostics/log_place.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>

namespace diagnostics {

QString perUserLogFolder()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (!QDir::isAbsolutePath(base)) {
        const QString home = qEnvironmentVariable("HOME");
        if (!QDir::isAbsolutePath(home) || QDir(home).isRoot())
            return QString();
        base = QDir(home).filePath(QStringLiteral(".local/state"));
    }
    return QDir::cleanPath(QDir(base).filePath(QStringLiteral("zorvanti")));
}

// The lines name the user's accounts: the folder is the user's alone, as the cookies are.
bool makeLogFolder(const QString& path)
{
    if (!QDir().mkpath(path))
        return false;
    ::chmod(QFile::encodeName(path).constData(), 0700);
    return true;
}

QByteArray logFileStart()
{
    return QByteArray();
}

QByteArray logLineEnd()
{
    return "\n";
}

}  // namespace diagnostics
