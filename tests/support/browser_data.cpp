#include "tests/support/browser_data.h"

#include <QDir>
#include <QFileInfo>

namespace {

constexpr auto kEverything = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;

}  // namespace

QStringList browserDataIn(const QString& directory)
{
    QStringList held;
    for (const QFileInfo& entry : QDir(directory).entryInfoList(kEverything))
        if (!entry.isDir() || !QDir(entry.filePath()).isEmpty(kEverything))
            held.append(entry.fileName());
    return held;
}
