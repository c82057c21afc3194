// SPDX-License-Identifier: GPL-3.0-or-later
// Windows: a record names the folder's maker by process id and creation time. An orphaned
// tree's job ended it already. The record goes last, so a folder not yet empty stays known.
#include "platform/tree_folders.h"

#include <windows.h>

#include <QDir>
#include <QFile>
#include <QStringList>

#include "platform/files.h"
#include "platform/process_identity_windows.h"

namespace platform {

namespace {

const QString kPrefix = QStringLiteral("zorvanti-");
const QString kRecordName = QStringLiteral(".zorvanti-owner");
// A record is one short line.
constexpr qint64 kLongestRecord = 256;

const wchar_t* wide(const QString& text)
{
    return reinterpret_cast<const wchar_t*>(text.utf16());
}

DWORD attributesOf(const QString& path)
{
    return ::GetFileAttributesW(wide(QDir::toNativeSeparators(path)));
}

bool isPlainFolder(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
           && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

enum class Maker { Runs, Gone, Unknown };

// Unknown without a readable record.
Maker makerOf(const QString& folder)
{
    QFile record(QDir(folder).filePath(kRecordName));
    if (!record.open(QIODevice::ReadOnly))
        return Maker::Unknown;
    const QByteArray text = record.read(kLongestRecord + 1);
    unsigned long id = 0;
    unsigned long long created = 0;
    if (text.size() > kLongestRecord || !readIdentity(text, id, created))
        return Maker::Unknown;
    HANDLE maker = openIdentified(id, created);
    if (!maker)
        return Maker::Gone;
    ::CloseHandle(maker);
    return Maker::Runs;
}

void deleteFile(const QString& path, DWORD attributes)
{
    if (attributes & FILE_ATTRIBUTE_READONLY)
        ::SetFileAttributesW(wide(path), attributes & ~FILE_ATTRIBUTE_READONLY);
    ::DeleteFileW(wide(path));
}

// True when only the record is left.
bool emptyAllButRecord(const QString& folder)
{
    QStringList entries;
    QString error;
    if (!listDirectory(folder, entries, error))
        return false;
    for (const QString& name : entries) {
        if (name == kRecordName)
            continue;
        const QString path = QDir::toNativeSeparators(QDir(folder).filePath(name));
        const DWORD attributes = ::GetFileAttributesW(wide(path));
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            removeFolder(path);
        else if (attributes != INVALID_FILE_ATTRIBUTES)
            deleteFile(path, attributes);
    }
    return listDirectory(folder, entries, error) && entries == QStringList{kRecordName};
}

// True when the folder is gone.
bool removeRecordedFolder(const QString& folder)
{
    if (!emptyAllButRecord(folder))
        return false;
    const QString native = QDir::toNativeSeparators(folder);
    const QString record = QDir::toNativeSeparators(QDir(folder).filePath(kRecordName));
    if (!::DeleteFileW(wide(record)))
        return false;
    ::RemoveDirectoryW(wide(native));
    return attributesOf(folder) == INVALID_FILE_ATTRIBUTES;
}

}  // namespace

QString newTreeFolder(QString& error)
{
    const QString folder = createPrivateFolder(kPrefix, error);
    if (folder.isEmpty())
        return folder;
    if (!writeNewPrivateFile(QDir(folder).filePath(kRecordName), identityOfThisProcess() + '\n',
                             error)) {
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
        if (isPlainFolder(attributesOf(folder)) && makerOf(folder) == Maker::Gone
            && !removeRecordedFolder(folder))
            ++left;
    }
    return left;
}

}  // namespace platform
