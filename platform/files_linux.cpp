// SPDX-License-Identifier: GPL-3.0-or-later
// Linux: file names, private files, directory listings and private folders.
#include "platform/files.h"
#include "platform/temporary_places_linux.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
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

QString failureText(const char* step, const QString& path, int error)
{
    return QStringLiteral("cannot %1 %2: %3")
        .arg(QLatin1String(step), path, qt_error_string(error));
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
        error = failureText("create", path, errno);
        return false;
    }
    // Not waited for: only a remover that finds the file old takes the lock, and not for long.
    ::flock(descriptor, LOCK_EX | LOCK_NB);
    const char* failedStep = nullptr;
    if (::fchmod(descriptor, 0600) != 0)
        failedStep = "protect";
    else if (!writeWhole(descriptor, content))
        failedStep = "write";
    else if (::fsync(descriptor) != 0)
        failedStep = "flush to the disk";
    if (failedStep)
        error = failureText(failedStep, path, errno);
    if (::close(descriptor) != 0 && !failedStep) {
        failedStep = "close";
        error = failureText(failedStep, path, errno);
    }
    if (failedStep)
        ::unlink(encoded.constData());
    return failedStep == nullptr;
}

bool removeFileNobodyWrites(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    const int file = ::open(encoded.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0)
        return false;
    struct stat opened {};
    struct stat named {};
    // The name must still be the file locked, not one made since.
    const bool removed = ::fstat(file, &opened) == 0 && S_ISREG(opened.st_mode)
                         && ::flock(file, LOCK_EX | LOCK_NB) == 0
                         && ::lstat(encoded.constData(), &named) == 0
                         && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino
                         && ::unlink(encoded.constData()) == 0;
    ::close(file);
    return removed;
}

void useAbsoluteTemporaryDirectory()
{
    const QByteArray given = qgetenv("TMPDIR");
    if (!given.isEmpty() && !QDir::isAbsolutePath(QFile::decodeName(given)))
        qputenv("TMPDIR", QFile::encodeName(QDir(QFile::decodeName(given)).absolutePath()));
}

namespace {

// Room for a socket two levels down: "/org.chromium.Chromium.XXXXXX/SingletonSocket".
constexpr std::size_t kRoomBelowFolder = 45;
constexpr std::size_t kLongestSocketPath = sizeof(sockaddr_un::sun_path) - 1;
constexpr std::size_t kLongestFolderPath = kLongestSocketPath - kRoomBelowFolder;

std::string canonical(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// A runtime directory as the base-directory rules have it: a folder of this user's, 0700.
std::string runtimeDirectoryRefusal(const std::string& place)
{
    struct stat status {};
    if (::lstat(place.c_str(), &status) != 0)
        return qt_error_string(errno).toStdString();
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()
        || (status.st_mode & 07777) != 0700)
        return "it is not a folder of this user's with mode 0700";
    return {};
}

// Another user may rename or delete what is made in a folder it owns, or in a folder it may
// write to that is not sticky. A place that is missing is left to the folder's creation to report.
std::string temporaryDirectoryRefusal(const std::string& place)
{
    struct stat status {};
    if (::stat(place.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return {};
    const bool othersWrite = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if ((status.st_uid != ::geteuid() && status.st_uid != 0)
        || (othersWrite && (status.st_mode & S_ISVTX) == 0))
        return "other users may replace what is made in it";
    return {};
}

struct JudgedPlace {
    std::string place;
    std::string refusal;  // empty: usable
};

std::vector<JudgedPlace> judgedTemporaryPlaces()
{
    struct Candidate {
        std::string place;
        bool runtime;
    };
    std::vector<Candidate> candidates;
    const char* temporary = std::getenv("TMPDIR");
    candidates.push_back({temporary && *temporary ? temporary : "/tmp", false});
    candidates.push_back({"/tmp", false});
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"))
        candidates.push_back({runtime, true});
    std::vector<JudgedPlace> places;
    std::vector<std::string> seen;
    for (Candidate& candidate : candidates) {
        std::string& place = candidate.place;
        if (place.empty() || place[0] != '/')
            continue;
        while (place.size() > 1 && place.back() == '/')
            place.pop_back();
        const std::string resolved = canonical(place);
        bool known = false;
        for (std::size_t i = 0; i < places.size(); ++i)
            known = known || places[i].place == place || (!resolved.empty() && seen[i] == resolved);
        if (known)
            continue;
        places.push_back({place, candidate.runtime ? runtimeDirectoryRefusal(place)
                                                   : temporaryDirectoryRefusal(place)});
        seen.push_back(resolved);
    }
    return places;
}

}  // namespace

std::vector<std::string> temporaryPlaces()
{
    std::vector<std::string> places;
    for (const JudgedPlace& judged : judgedTemporaryPlaces())
        if (judged.refusal.empty())
            places.push_back(judged.place);
    return places;
}

bool directlyInATemporaryPlace(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || path[0] != '/')
        return false;
    const std::string name = path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return false;
    const std::string parent = canonical(slash == 0 ? "/" : path.substr(0, slash));
    if (parent.empty())
        return false;
    for (const std::string& place : temporaryPlaces())
        if (canonical(place) == parent)
            return true;
    return false;
}

QString createPreparedPrivateFolder(const QString& prefix, const FolderPreparation& prepare,
                                    QString& error)
{
    QStringList problems;
    for (const JudgedPlace& judged : judgedTemporaryPlaces()) {
        const std::string& place = judged.place;
        const QString shown = QFile::decodeName(place.c_str());
        if (!judged.refusal.empty()) {
            problems << QStringLiteral("cannot create a folder in %1: %2")
                            .arg(shown, QString::fromStdString(judged.refusal));
            continue;
        }
        std::string path = place + "/" + QFile::encodeName(prefix).toStdString() + "XXXXXX";
        if (path.size() > kLongestFolderPath) {
            problems << QStringLiteral(
                            "cannot create a folder in %1: its path would be %2 bytes, "
                            "and a socket inside it allows at most %3")
                            .arg(shown)
                            .arg(path.size())
                            .arg(kLongestFolderPath);
            continue;
        }
        // mkdtemp makes it with mode 0700.
        if (!::mkdtemp(path.data())) {
            problems << failureText("create a folder in", shown, errno);
            continue;
        }
        const QString folder = QFile::decodeName(path.c_str());
        QString problem;
        if (!prepare || prepare(folder, problem))
            return folder;
        removeFolder(folder);
        problems << problem;
    }
    error = problems.join(QStringLiteral("; "));
    return {};
}

QString createPrivateFolder(const QString& prefix, QString& error)
{
    return createPreparedPrivateFolder(prefix, {}, error);
}

namespace {

// The open file's mount id; a bind mount shares the device number, not this.
unsigned long long mountOf(int descriptor)
{
    struct statx status {};
    if (::statx(descriptor, "", AT_EMPTY_PATH, STATX_MNT_ID, &status) == 0
        && (status.stx_mask & STATX_MNT_ID))
        return status.stx_mnt_id;
    // Kernels before 5.8 tell it only here.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", descriptor);
    unsigned long long mount = 0;
    if (std::FILE* info = std::fopen(path, "r")) {
        char line[128];
        while (std::fgets(line, sizeof line, info))
            if (std::sscanf(line, "mnt_id: %llu", &mount) == 1)
                break;
        std::fclose(info);
    }
    return mount;
}

// Deeper than any folder a program makes; left as it is.
constexpr int kDeepest = 256;

// Deletes what is inside on this mount; links are deleted, not followed.
void removeContents(int directory, unsigned long long mount, int depth)
{
    std::vector<std::string> names;
    if (DIR* listing = ::fdopendir(::fcntl(directory, F_DUPFD_CLOEXEC, 0))) {
        while (const dirent* entry = ::readdir(listing))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        ::closedir(listing);
    }
    for (const std::string& name : names) {
        struct stat status {};
        if (::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISDIR(status.st_mode)) {
            ::unlinkat(directory, name.c_str(), 0);
            continue;
        }
        const int inner =
            ::openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner < 0)
            continue;
        const bool sameMount = mountOf(inner) == mount;
        if (sameMount && depth < kDeepest)
            removeContents(inner, mount, depth + 1);
        ::close(inner);
        if (sameMount)
            ::unlinkat(directory, name.c_str(), AT_REMOVEDIR);
    }
}

}  // namespace

void removeFolder(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    const int folder = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) {
        // A link or file in its place: deleted, never followed.
        if (errno == ELOOP || errno == ENOTDIR)
            ::unlink(encoded.constData());
        return;
    }
    removeContents(folder, mountOf(folder), 0);
    ::close(folder);
    ::rmdir(encoded.constData());
}

bool replaceFile(const QString& from, const QString& to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

bool listDirectory(const QString& directory, QStringList& entries, QString& error)
{
    // Not QDir: it leaves out names invalid in the locale's encoding.
    DIR* dir = ::opendir(QFile::encodeName(directory).constData());
    if (!dir) {
        error = failureText("open", directory, errno);
        return false;
    }
    entries.clear();
    int failure = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            failure = errno;
            break;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
            entries << QFile::decodeName(name);
    }
    if (failure != 0)
        error = failureText("read", directory, failure);
    ::closedir(dir);
    return failure == 0;
}

}  // namespace platform
