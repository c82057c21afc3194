// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/windows/linux_processes.h"

#include <QDir>
#include <QFile>

namespace {

const QString kProc = QStringLiteral("Z:/proc");

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The real user id from /proc/{pid}/status, or "" when it cannot be read.
QByteArray userOf(const QString& process)
{
    for (const QByteArray& line : readAll(kProc + "/" + process + "/status").split('\n'))
        if (line.startsWith("Uid:"))
            return line.mid(4).simplified().split(' ').value(0);
    return {};
}

bool isZombie(const QString& process)
{
    const QByteArray stat = readAll(kProc + "/" + process + "/stat");
    const int afterName = stat.lastIndexOf(')');
    return afterName < 0 || stat.mid(afterName + 2, 1) == "Z";
}

}  // namespace

QStringList ownLinuxProcessesNamed(const QString& prefix)
{
    const QByteArray me = userOf(QStringLiteral("self"));
    QStringList found;
    for (const QString& process : QDir(kProc).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!process[0].isDigit() || userOf(process) != me || isZombie(process))
            continue;
        const QString name = QString::fromUtf8(readAll(kProc + "/" + process + "/comm")).trimmed();
        if (name.startsWith(prefix))
            found << QString::fromUtf8(
                readAll(kProc + "/" + process + "/cmdline").replace('\0', ' '));
    }
    return found;
}
