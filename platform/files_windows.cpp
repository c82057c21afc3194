// SPDX-License-Identifier: GPL-3.0-or-later
// Windows: file names, owner-only files and folders (a protected DACL), listings, removal.
#include "platform/files.h"

#include <cerrno>

#include <windows.h>
#include <sddl.h>

#include <QDir>
#include <QRandomGenerator>

namespace platform {

namespace {

// Callers of replaceFile read errno, as on Linux.
void setErrnoFromLastError()
{
    switch (::GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            errno = ENOENT;
            break;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            errno = EACCES;
            break;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            errno = ENOSPC;
            break;
        default:
            errno = EIO;
    }
}

}  // namespace

namespace {

const wchar_t* wide(const QString& text)
{
    return reinterpret_cast<const wchar_t*>(text.utf16());
}

QString lastError(const char* step, const QString& path)
{
    return QStringLiteral("cannot %1 %2: %3")
        .arg(QLatin1String(step), QDir::toNativeSeparators(path),
             qt_error_string(int(::GetLastError())));
}

bool isDeviceName(const QString& fileName)
{
    // A device whatever follows the first dot or trails in blanks.
    QString stem = fileName.section(QLatin1Char('.'), 0, 0);
    while (stem.endsWith(QLatin1Char(' ')))
        stem.chop(1);
    stem = stem.toUpper();
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (stem == QLatin1String(device))
            return true;
    return stem.size() == 4
           && (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT")))
           && stem[3] >= QLatin1Char('1') && stem[3] <= QLatin1Char('9');
}

// 255 (NTFS, FAT32) where the volume does not say.
int longestFileName(const QString& directory)
{
    wchar_t root[MAX_PATH + 1] = {};
    const QString absolute = QDir::toNativeSeparators(QDir(directory).absolutePath());
    DWORD longest = 0;
    if (::GetVolumePathNameW(wide(absolute), root, MAX_PATH)
        && ::GetVolumeInformationW(root, nullptr, 0, nullptr, &longest, nullptr, nullptr, 0)
        && longest > 0)
        return int(longest);
    return 255;
}

// For this user only, nothing inherited. Freed with LocalFree.
PSECURITY_DESCRIPTOR newOwnerOnlyDescriptor()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return nullptr;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    QByteArray buffer(int(size), Qt::Uninitialized);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    wchar_t* sid = nullptr;
    if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)
        && ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
        // P: protected from inheritance; FA: all file access.
        const QString sddl = QStringLiteral("D:P(A;;FA;;;%1)").arg(QString::fromWCharArray(sid));
        ::ConvertStringSecurityDescriptorToSecurityDescriptorW(wide(sddl), SDDL_REVISION_1,
                                                               &descriptor, nullptr);
        ::LocalFree(sid);
    }
    ::CloseHandle(token);
    return descriptor;
}

bool writeWhole(HANDLE file, const QByteArray& content)
{
    const char* next = content.constData();
    qint64 left = content.size();
    while (left > 0) {
        DWORD written = 0;
        const DWORD chunk = DWORD(qMin<qint64>(left, 1 << 30));
        if (!::WriteFile(file, next, chunk, &written, nullptr))
            return false;
        if (written == 0) {
            ::SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        next += written;
        left -= written;
    }
    return true;
}

}  // namespace

bool fileNameAllowed(const QString& directory, const QString& fileName)
{
    if (fileName.isEmpty() || fileName == QLatin1String(".") || fileName == QLatin1String(".."))
        return false;
    for (const QChar c : fileName) {
        if (c.unicode() < 0x20 || QStringLiteral("<>:\"/\\|?*").contains(c))
            return false;
    }
    if (fileName.endsWith(QLatin1Char('.')) || fileName.endsWith(QLatin1Char(' ')))
        return false;
    return !isDeviceName(fileName) && fileName.size() <= longestFileName(directory);
}

bool writeNewPrivateFile(const QString& path, const QByteArray& content, QString& error)
{
    const QString native = QDir::toNativeSeparators(path);
    PSECURITY_DESCRIPTOR ownerOnly = newOwnerOnlyDescriptor();
    if (!ownerOnly) {
        error = lastError("protect", path);
        return false;
    }
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, ownerOnly, FALSE};
    HANDLE file = ::CreateFileW(wide(native), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
    ::LocalFree(ownerOnly);
    if (file == INVALID_HANDLE_VALUE) {
        error = lastError("create", path);
        return false;
    }
    const char* failedStep = nullptr;
    if (!writeWhole(file, content))
        failedStep = "write";
    else if (!::FlushFileBuffers(file))
        failedStep = "flush to the disk";
    if (failedStep)
        error = lastError(failedStep, path);
    if (!::CloseHandle(file) && !failedStep) {
        failedStep = "close";
        error = lastError(failedStep, path);
    }
    if (failedStep)
        ::DeleteFileW(wide(native));
    return failedStep == nullptr;
}

// The writer opens the file sharing nothing: deleting it fails until the writer is done.
bool removeFileNobodyWrites(const QString& path)
{
    const QString native = QDir::toNativeSeparators(path);
    const DWORD attributes = ::GetFileAttributesW(wide(native));
    if (attributes == INVALID_FILE_ATTRIBUTES
        || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return false;
    return ::DeleteFileW(wide(native)) != 0;
}

void useAbsoluteTemporaryDirectory()
{
    for (const char* name : {"TMP", "TEMP"}) {
        const QString given = qEnvironmentVariable(name);
        if (!given.isEmpty() && QDir::isRelativePath(given))
            qputenv(name, QDir::toNativeSeparators(QDir(given).absolutePath()).toLocal8Bit());
    }
}

QString createPrivateFolder(const QString& prefix, QString& error)
{
    PSECURITY_DESCRIPTOR ownerOnly = newOwnerOnlyDescriptor();
    if (!ownerOnly) {
        error = lastError("protect a folder in", QDir::tempPath());
        return {};
    }
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, ownerOnly, FALSE};
    QString folder;
    for (int attempt = 0; attempt < 100 && folder.isEmpty(); ++attempt) {
        const QString name = prefix + QString::number(QRandomGenerator::system()->generate64(), 36);
        const QString path = QDir(QDir::tempPath()).absoluteFilePath(name);
        if (::CreateDirectoryW(wide(QDir::toNativeSeparators(path)), &attributes))
            folder = path;
        else if (::GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    if (folder.isEmpty())
        error = lastError("create a folder in", QDir::tempPath());
    ::LocalFree(ownerOnly);
    return folder;
}

namespace {

// A link or junction (a reparse point) is removed, never followed.
void removeEntry(const QString& native, DWORD attributes)
{
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if (attributes & FILE_ATTRIBUTE_READONLY)
            ::SetFileAttributesW(wide(native), attributes & ~FILE_ATTRIBUTE_READONLY);
        ::DeleteFileW(wide(native));
        return;
    }
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAW found = {};
        HANDLE search = ::FindFirstFileExW(wide(native + QStringLiteral("\\*")), FindExInfoBasic,
                                           &found, FindExSearchNameMatch, nullptr, 0);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const QString name = QString::fromWCharArray(found.cFileName);
                if (name != QLatin1String(".") && name != QLatin1String(".."))
                    removeEntry(native + QLatin1Char('\\') + name, found.dwFileAttributes);
            } while (::FindNextFileW(search, &found));
            ::FindClose(search);
        }
    }
    ::RemoveDirectoryW(wide(native));
}

}  // namespace

void removeFolder(const QString& path)
{
    const QString native = QDir::toNativeSeparators(path);
    const DWORD attributes = ::GetFileAttributesW(wide(native));
    if (attributes != INVALID_FILE_ATTRIBUTES)
        removeEntry(native, attributes);
}

bool replaceFile(const QString& from, const QString& to)
{
    const QString source = QDir::toNativeSeparators(from);
    const QString target = QDir::toNativeSeparators(to);
    if (::MoveFileExW(wide(source), wide(target),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    setErrnoFromLastError();
    return false;
}

bool listDirectory(const QString& directory, QStringList& entries, QString& error)
{
    entries.clear();
    WIN32_FIND_DATAW found = {};
    const QString pattern = QDir::toNativeSeparators(directory + QStringLiteral("/*"));
    HANDLE search = ::FindFirstFileExW(wide(pattern), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        error = lastError("open", directory);
        return false;
    }
    do {
        const QString name = QString::fromWCharArray(found.cFileName);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            entries << name;
    } while (::FindNextFileW(search, &found));
    const bool complete = ::GetLastError() == ERROR_NO_MORE_FILES;
    if (!complete)
        error = lastError("read", directory);
    ::FindClose(search);
    return complete;
}

}  // namespace platform
