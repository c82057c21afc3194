// SPDX-License-Identifier: GPL-3.0-or-later
#include "driver_install/browser_install.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

namespace driver_install {

namespace {

struct BrowserProgram {
    const char* file;
    const char* name;
    bool chromium;
};

// In chromedriver's own order.
constexpr BrowserProgram kBrowserPrograms[] = {
    {"google-chrome", "Google Chrome", false}, {"google-chrome-stable", "Google Chrome", false},
    {"chrome", "Google Chrome", false},        {"chromium", "Chromium", true},
    {"chromium-browser", "Chromium", true},
};

// Google's and Chromium's own packages, which are not on PATH.
constexpr const char* kInstallDirectories[] = {"/opt/google/chrome", "/opt/chromium.org/chromium"};

// Debian's chromium-driver starts only the Chromium beside it.
constexpr const char* kDistributionDriverDirectories[] = {"/usr/lib/chromium/",
                                                          "/usr/lib/chromium-browser/"};

bool startsOnlyChromium(const QString& driver)
{
    if (driver.isEmpty())
        return false;
    const QString canonical = QFileInfo(driver).canonicalFilePath();
    for (const char* directory : kDistributionDriverDirectories)
        if (canonical.startsWith(QLatin1String(directory)))
            return true;
    return false;
}

QStringList browserDirectories()
{
    QStringList directories;
    for (const QString& directory :
         qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(directory))
            directories << directory;
    for (const char* directory : kInstallDirectories)
        directories << QString::fromLatin1(directory);
    return directories;
}

QString lookedFor(bool onlyChromium, const QStringList& directories)
{
    QStringList names;
    for (const BrowserProgram& program : kBrowserPrograms)
        if (!onlyChromium || program.chromium)
            names << QString::fromLatin1(program.file);
    return (onlyChromium ? QStringLiteral("no Chromium found: no ")
                         : QStringLiteral("no Chrome found: no "))
           + names.join(QStringLiteral(", ")) + " in " + directories.join(QLatin1Char(':'));
}

QString systemError(int number)
{
    return QString::fromLocal8Bit(std::strerror(number));
}

// The owner's alone, whatever the umask took.
bool makeFolder(const QByteArray& path)
{
    if (::mkdir(path.constData(), 0700) != 0)
        return errno == EEXIST;
    ::chmod(path.constData(), 0700);
    return true;
}

bool makeFolders(const QByteArray& path)
{
    if (makeFolder(path))
        return true;
    if (errno != ENOENT)
        return false;
    const int slash = path.lastIndexOf('/');
    return slash > 0 && makeFolders(path.left(slash)) && makeFolder(path);
}

}  // namespace

std::optional<Browser> browserStartedBy(const QString& driver, QString& problem)
{
    const bool onlyChromium = startsOnlyChromium(driver);
    const QStringList directories = browserDirectories();
    for (const BrowserProgram& program : kBrowserPrograms) {
        if (onlyChromium && !program.chromium)
            continue;
        const QString found =
            QStandardPaths::findExecutable(QString::fromLatin1(program.file), directories);
        if (found.isEmpty())
            continue;
        const QString product = QString::fromLatin1(program.name);
        const QString name = product + " at " + found;
        QString why;
        const std::optional<Version> version = programVersion(found, why);
        if (!version) {
            problem = "no Chrome found: " + name + ": " + why;
            return std::nullopt;
        }
        return Browser{name, *version, product};
    }
    problem = lookedFor(onlyChromium, directories);
    return std::nullopt;
}

QString driverFileName()
{
    return QStringLiteral("chromedriver");
}

QString driverDownloadPlatform()
{
    return QStringLiteral("linux64");
}

QString legacyDriverDownloadPlatform()
{
    return QStringLiteral("linux64");
}

// $XDG_CACHE_HOME if absolute, else $HOME/.cache unless HOME is the root.
QString driverCacheDirectory(QString& problem)
{
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    if (!QDir::isAbsolutePath(base)) {
        const QString home = qEnvironmentVariable("HOME");
        if (!QDir::isAbsolutePath(home) || QDir(home).isRoot()) {
            problem =
                "no folder to keep fetched drivers in: XDG_CACHE_HOME is not an absolute "
                "path and HOME (\""
                + home + "\") is no home folder";
            return {};
        }
        base = QDir(home).filePath(QStringLiteral(".cache"));
    }
    return QDir::cleanPath(QDir(base).filePath(QStringLiteral("zorvanti/chromedriver")));
}

QString driverCacheDirectory()
{
    QString ignored;
    return driverCacheDirectory(ignored);
}

bool makeOwnerOnlyFolder(const QString& path, QString& problem)
{
    const QByteArray native = QFile::encodeName(QDir::cleanPath(path));
    if (!makeFolders(native)) {
        const int cause = errno;
        problem = "cannot create " + path + ": " + systemError(cause);
        return false;
    }
    struct stat status {};
    if (::stat(native.constData(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        problem = path + " is not a folder";
        return false;
    }
    if (status.st_uid != ::geteuid()) {
        problem = path + " belongs to another user";
        return false;
    }
    if ((status.st_mode & 07777) != 0700 && ::chmod(native.constData(), 0700) != 0) {
        const int cause = errno;
        problem = "cannot make " + path + " private: " + systemError(cause);
        return false;
    }
    return true;
}

bool changeableByOthers(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return true;
    return status.st_uid != ::geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// A link is left alone: what it names may be another's.
void keepToOwner(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat status {};
    if (::lstat(native.constData(), &status) == 0 && !S_ISLNK(status.st_mode)
        && status.st_uid == ::geteuid() && (status.st_mode & 07777) != 0700)
        ::chmod(native.constData(), 0700);
}

bool syncFile(const QString& path)
{
    const int file = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    const bool synced = ::fsync(file) == 0;
    ::close(file);
    return synced;
}

void syncFolder(const QString& path)
{
    const int folder =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return;
    ::fsync(folder);
    ::close(folder);
}

}  // namespace driver_install
