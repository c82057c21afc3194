// SPDX-License-Identifier: GPL-3.0-or-later
#include "driver_install/browser_install.h"

#include <vector>

#include <windows.h>

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace driver_install {

namespace {

// Per user, then per machine in either registry view.
std::optional<Version> registryVersion()
{
    const QString key = QStringLiteral("\\Software\\Google\\Chrome\\BLBeacon");
    const struct {
        const char* root;
        QSettings::Format view;
    } places[] = {
        {"HKEY_CURRENT_USER", QSettings::NativeFormat},
        {"HKEY_LOCAL_MACHINE", QSettings::Registry64Format},
        {"HKEY_LOCAL_MACHINE", QSettings::Registry32Format},
    };
    for (const auto& place : places) {
        QSettings beacon(QString::fromLatin1(place.root) + key, place.view);
        const std::optional<Version> version =
            versionIn(beacon.value(QStringLiteral("version")).toString());
        if (version)
            return version;
    }
    return std::nullopt;
}

std::optional<Version> fileVersion(const QString& path)
{
    const std::wstring file = QDir::toNativeSeparators(path).toStdWString();
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0)
        return std::nullopt;
    std::vector<char> data(size);
    if (!::GetFileVersionInfoW(file.c_str(), 0, size, data.data()))
        return std::nullopt;
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length)
        || length < sizeof(VS_FIXEDFILEINFO))
        return std::nullopt;
    Version version;
    version.parts = {static_cast<int>(HIWORD(info->dwFileVersionMS)),
                     static_cast<int>(LOWORD(info->dwFileVersionMS)),
                     static_cast<int>(HIWORD(info->dwFileVersionLS)),
                     static_cast<int>(LOWORD(info->dwFileVersionLS))};
    return version;
}

// Per user, then per machine (64-bit, then 32-bit).
std::vector<QString> chromePlaces()
{
    std::vector<QString> places;
    for (const char* variable : {"LOCALAPPDATA", "ProgramFiles", "ProgramFiles(x86)"}) {
        const QString root = qEnvironmentVariable(variable);
        if (!root.isEmpty())
            places.push_back(QDir(QDir::fromNativeSeparators(root))
                                 .filePath(QStringLiteral("Google/Chrome/Application/chrome.exe")));
    }
    return places;
}

}  // namespace

// Every driver starts the installed Google Chrome.
std::optional<Browser> browserStartedBy(const QString&, QString& problem)
{
    if (std::optional<Version> version = registryVersion())
        return Browser{QStringLiteral("Google Chrome, its version from the registry"), *version};
    QString looked =
        QStringLiteral("no Chrome found: no version under Software\\Google\\Chrome\\BLBeacon");
    for (const QString& place : chromePlaces()) {
        const QString shown = QDir::toNativeSeparators(place);
        if (std::optional<Version> version = fileVersion(place))
            return Browser{"Google Chrome at " + shown, *version};
        looked += ", no " + shown;
    }
    problem = looked;
    return std::nullopt;
}

QString driverFileName()
{
    return QStringLiteral("chromedriver.exe");
}

QString driverDownloadPlatform()
{
    return QStringLiteral("win64");
}

// Only a 32-bit build was published; it runs on 64-bit Windows.
QString legacyDriverDownloadPlatform()
{
    return QStringLiteral("win32");
}

// %LOCALAPPDATA%\Zorvanti\chromedriver
QString driverCacheDirectory(QString& problem)
{
    const QString local = QDir::fromNativeSeparators(qEnvironmentVariable("LOCALAPPDATA"));
    if (QDir::isAbsolutePath(local))
        return QDir::cleanPath(QDir(local).filePath(QStringLiteral("Zorvanti/chromedriver")));
    const QString home = QDir::homePath();
    if (QDir(home).isRoot()) {
        problem =
            "no folder to keep fetched drivers in: LOCALAPPDATA is not set and there is "
            "no user profile";
        return {};
    }
    return QDir::cleanPath(
        QDir(home).filePath(QStringLiteral("AppData/Local/Zorvanti/chromedriver")));
}

QString driverCacheDirectory()
{
    QString ignored;
    return driverCacheDirectory(ignored);
}

// Local application data is the user's own already.
bool makeOwnerOnlyFolder(const QString& path, QString& problem)
{
    if (QDir().mkpath(path) && QFileInfo(path).isDir())
        return true;
    problem = "cannot create " + QDir::toNativeSeparators(path);
    return false;
}

bool changeableByOthers(const QString&)
{
    return false;
}

void keepToOwner(const QString&) {}

bool syncFile(const QString& path)
{
    const HANDLE file = ::CreateFileW(
        reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
        GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool synced = ::FlushFileBuffers(file) != 0;
    ::CloseHandle(file);
    return synced;
}

// NTFS keeps its own journal of renames.
void syncFolder(const QString&) {}

}  // namespace driver_install
