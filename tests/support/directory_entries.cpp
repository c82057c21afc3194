// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/directory_entries.h"

#include <QDir>
#include <QDirIterator>

QStringList entriesIn(const QString& directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                     | QDir::NoDotAndDotDot);
}

QStringList entriesBelow(const QString& directory)
{
    QStringList found;
    QDirIterator it(directory,
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(directory).relativeFilePath(it.next());
    found.sort();
    return found;
}
