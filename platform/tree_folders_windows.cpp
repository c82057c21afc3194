// Windows: a tree folder's record names its maker by process id and creation time. What ran in
// an orphaned tree has ended already: its job ended it with the program.
#include "platform/tree_folders.h"

#include <windows.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "platform/files.h"

namespace platform {

namespace {

const QString kPrefix = QStringLiteral("zorvanti-");
const QString kRecordName = QStringLiteral(".zorvanti-owner");

// When the process was created, in the system's 100 ns units; 0 when it cannot be told.
unsigned long long creationTimeOf(HANDLE process)
{
    FILETIME created, exited, kernel, user;
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user))
        return 0;
    return (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// "{process id} {creation time}": no other process has both.
QByteArray recordOfThisProcess()
{
    return QByteArray::number(qulonglong(::GetCurrentProcessId())) + ' '
           + QByteArray::number(creationTimeOf(::GetCurrentProcess())) + '\n';
}

bool makerRuns(const QByteArray& record)
{
    const QList<QByteArray> fields = record.trimmed().split(' ');
    bool numbers = fields.size() == 2;
    const unsigned long pid = numbers ? fields[0].toULong(&numbers) : 0;
    const unsigned long long created = numbers ? fields[1].toULongLong(&numbers) : 0;
    if (!numbers || created == 0)
        return false;
    HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return false;
    const bool runs =
        creationTimeOf(process) == created && ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return runs;
}

QByteArray recordIn(const QString& folder)
{
    QFile record(QDir(folder).filePath(kRecordName));
    return record.open(QIODevice::ReadOnly) ? record.read(256) : QByteArray();
}

}  // namespace

QString newTreeFolder(QString& error)
{
    const QString folder = createPrivateFolder(kPrefix, error);
    if (folder.isEmpty())
        return folder;
    if (!writeNewPrivateFile(QDir(folder).filePath(kRecordName), recordOfThisProcess(), error)) {
        removeFolder(folder);
        return {};
    }
    return folder;
}

int removeLeftoverTreeFolders()
{
    const QString temporary = QDir::tempPath();
    QStringList entries;
    QString error;
    if (!listDirectory(temporary, entries, error))
        return 0;
    int left = 0;
    for (const QString& name : entries) {
        if (!name.startsWith(kPrefix))
            continue;
        const QString folder = QDir(temporary).filePath(name);
        const DWORD attributes = ::GetFileAttributesW(
            reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(folder).utf16()));
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)
            || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        const QByteArray record = recordIn(folder);
        if (!record.isEmpty() && !makerRuns(record)) {
            removeFolder(folder);
            left += QFileInfo::exists(folder) ? 1 : 0;
        }
    }
    return left;
}

}  // namespace platform
