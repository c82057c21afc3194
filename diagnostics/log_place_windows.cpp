// SPDX-License-Identifier: GPL-3.0-or-later
// Windows: %LOCALAPPDATA%\Zorvanti; UTF-8 with a byte order mark and CR LF, for Notepad.
#include "diagnostics/log_place.h"

#include <QDir>

namespace diagnostics {

QString perUserLogFolder()
{
    const QString local = QDir::fromNativeSeparators(qEnvironmentVariable("LOCALAPPDATA"));
    if (!QDir::isAbsolutePath(local))
        return QString();
    return QDir::cleanPath(QDir(local).filePath(QStringLiteral("Zorvanti")));
}

bool makeLogFolder(const QString& path)
{
    return QDir().mkpath(path);
}

// Without it older editors read the file in the local code page.
QByteArray logFileStart()
{
    return "\xEF\xBB\xBF";
}

QByteArray logLineEnd()
{
    return "\r\n";
}

}  // namespace diagnostics
