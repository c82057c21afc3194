// Linux: file names, private files, directory listings and private folders.
#include "platform/files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

namespace platform {

bool fileNameAllowed(const QString& directory, const QString& fileName)
{
    if (fileName.isEmpty() || fileName.contains(QLatin1Char('/')) || fileName.contains(QChar(0)))
        return false;
    const QByteArray encoded = QFile::encodeName(fileName);
    long longest = ::pathconf(QFile::encodeName(directory).constData(), _PC_NAME_MAX);
    if (longest <= 0)
        longest = NAME_MAX;
    return encoded.size() <= longest;
}

namespace {

QString lastError(const char* step, const QString& path)
{
    return QStringLiteral("cannot %1 %2: %3")
        .arg(QLatin1String(step), path, qt_error_string(errno));
}

bool writeWhole(int descriptor, const QByteArray& content)
{
    const char* next = content.constData();
    qint64 left = content.size();
    while (left > 0) {
        const ssize_t written = ::write(descriptor, next, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = EIO;
            return false;
        }
        next += written;
        left -= written;
    }
    return true;
}

}  // namespace

bool writeNewPrivateFile(const QString& path, const QByteArray& content, QString& error)
{
    const QByteArray encoded = QFile::encodeName(path);
    const int descriptor =
        ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        error = lastError("create", path);
        return false;
    }
    const char* failedStep = nullptr;
    if (::fchmod(descriptor, 0600) != 0)
        failedStep = "protect";
    else if (!writeWhole(descriptor, content))
        failedStep = "write";
    else if (::fsync(descriptor) != 0)
        failedStep = "flush to the disk";
    if (failedStep)
        error = lastError(failedStep, path);
    if (::close(descriptor) != 0 && !failedStep) {
        failedStep = "close";
        error = lastError(failedStep, path);
    }
    if (failedStep)
        ::unlink(encoded.constData());
    return failedStep == nullptr;
}

void useAbsoluteTemporaryDirectory()
{
    const QByteArray given = qgetenv("TMPDIR");
    if (!given.isEmpty() && !QDir::isAbsolutePath(QFile::decodeName(given)))
        qputenv("TMPDIR", QFile::encodeName(QDir(QFile::decodeName(given)).absolutePath()));
}

QString createPrivateFolder(const QString& prefix, QString& error)
{
    // mkdtemp makes it with mode 0700.
    QByteArray path = QFile::encodeName(QDir(QDir::tempPath()).absoluteFilePath(prefix + "XXXXXX"));
    if (!::mkdtemp(path.data())) {
        error = lastError("create a folder in", QDir::tempPath());
        return {};
    }
    return QFile::decodeName(path);
}

namespace {

int removeEntry(const char* path, const struct stat*, int, FTW*)
{
    ::remove(path);
    return 0;
}

}  // namespace

void removeFolder(const QString& path)
{
    // Physical walk: a link is an entry like any other, removed without being followed.
    ::nftw(QFile::encodeName(path).constData(), removeEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

bool replaceFile(const QString& from, const QString& to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

bool listDirectory(const QString& directory, QStringList& entries, QString& error)
{
    // Read directly: Qt's own listing leaves out names that are not valid in the locale's encoding.
    DIR* dir = ::opendir(QFile::encodeName(directory).constData());
    if (!dir) {
        error = lastError("open", directory);
        return false;
    }
    entries.clear();
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry)
            break;
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
            entries << QFile::decodeName(name);
    }
    const bool complete = errno == 0;
    if (!complete)
        error = lastError("read", directory);
    ::closedir(dir);
    return complete;
}

}  // namespace platform
