// SPDX-License-Identifier: GPL-3.0-or-later
#include "driver_install/file_lock.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

namespace driver_install {

namespace {

// A removed file holds no one out: the lock is on what the path names now.
constexpr int kReopenAttempts = 8;

bool stillNamedBy(int descriptor, const QByteArray& path)
{
    struct stat opened {
    }, named{};
    return ::fstat(descriptor, &opened) == 0 && ::lstat(path.constData(), &named) == 0
           && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace

struct FileLock::Handle {
    int descriptor = -1;
};

std::unique_ptr<FileLock> FileLock::take(const QString& path, Kind kind, Refusal& refusal)
{
    const QByteArray name = QFile::encodeName(path);
    for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
        const int descriptor =
            ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (descriptor < 0) {
            refusal = Refusal::Failed;
            return nullptr;
        }
        if (::flock(descriptor, (kind == Kind::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
            refusal = errno == EWOULDBLOCK ? Refusal::Held : Refusal::Failed;
            ::close(descriptor);
            return nullptr;
        }
        if (stillNamedBy(descriptor, name)) {
            refusal = Refusal::None;
            return std::unique_ptr<FileLock>(
                new FileLock(path, std::make_unique<Handle>(Handle{descriptor})));
        }
        ::close(descriptor);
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
    const QByteArray name = QFile::encodeName(path_);
    if (::flock(handle_->descriptor, LOCK_EX | LOCK_NB) == 0
        && stillNamedBy(handle_->descriptor, name))
        ::unlink(name.constData());
    ::close(handle_->descriptor);
}

}  // namespace driver_install
