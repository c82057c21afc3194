// SPDX-License-Identifier: GPL-3.0-or-later
#include "driver_install/file_lock.h"

#include <string>

#include <windows.h>

#include <QDir>

namespace driver_install {

namespace {

// A removed file holds no one out: the lock is on what the path names now.
constexpr int kReopenAttempts = 8;

std::wstring nativePath(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// A file on its way out (marked for removal) is named by nothing any more.
bool stillNamedBy(HANDLE file, const std::wstring& path)
{
    const HANDLE named =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (named == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION opened{}, found{};
    const bool same = GetFileInformationByHandle(file, &opened)
                      && GetFileInformationByHandle(named, &found)
                      && opened.dwVolumeSerialNumber == found.dwVolumeSerialNumber
                      && opened.nFileIndexHigh == found.nFileIndexHigh
                      && opened.nFileIndexLow == found.nFileIndexLow;
    CloseHandle(named);
    return same;
}

bool lockFirstByte(HANDLE file, DWORD flags)
{
    OVERLAPPED start{};
    return LockFileEx(file, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &start);
}

}  // namespace

struct FileLock::Handle {
    HANDLE file = INVALID_HANDLE_VALUE;
};

std::unique_ptr<FileLock> FileLock::take(const QString& path, Kind kind, Refusal& refusal)
{
    const std::wstring name = nativePath(path);
    for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
        const HANDLE file =
            CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            // Denied while it is on its way out.
            refusal = GetLastError() == ERROR_ACCESS_DENIED ? Refusal::Held : Refusal::Failed;
            return nullptr;
        }
        if (!lockFirstByte(file, kind == Kind::Alone ? LOCKFILE_EXCLUSIVE_LOCK : 0)) {
            refusal = GetLastError() == ERROR_LOCK_VIOLATION ? Refusal::Held : Refusal::Failed;
            CloseHandle(file);
            return nullptr;
        }
        if (stillNamedBy(file, name)) {
            refusal = Refusal::None;
            return std::unique_ptr<FileLock>(
                new FileLock(path, std::make_unique<Handle>(Handle{file})));
        }
        CloseHandle(file);
    }
    refusal = Refusal::Held;
    return nullptr;
}

FileLock::FileLock(QString path, std::unique_ptr<Handle> handle)
    : path_(std::move(path)), handle_(std::move(handle))
{
}

// Alone at last: no one holds it, and whoever opened it meanwhile sees it gone and opens anew.
FileLock::~FileLock()
{
    OVERLAPPED start{};
    UnlockFileEx(handle_->file, 0, 1, 0, &start);
    if (lockFirstByte(handle_->file, LOCKFILE_EXCLUSIVE_LOCK)
        && stillNamedBy(handle_->file, nativePath(path_))) {
        FILE_DISPOSITION_INFO removal{};
        removal.DeleteFile = TRUE;
        SetFileInformationByHandle(handle_->file, FileDispositionInfo, &removal, sizeof removal);
    }
    CloseHandle(handle_->file);
}

}  // namespace driver_install
