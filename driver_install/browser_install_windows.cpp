#include "driver_install/browser_install.h"

#include <vector>

#include <windows.h>

#include <QDir>
#include <QSettings>

namespace webdriver {

namespace {

// Chrome keeps its version here, per user and, for a machine-wide install, per machine (in the
// registry's 64-bit or 32-bit view).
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
            versionIn(beacon.value(QStringLiteral("version")).toString().toStdString());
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

// Where Chrome's installer puts it: per user, then per machine (64-bit, then older 32-bit).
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

std::optional<Version> installedBrowserVersion(std::string& problem)
{
    if (std::optional<Version> version = registryVersion())
        return version;
    std::string looked = "no Chrome found: no version under Software\\Google\\Chrome\\BLBeacon";
    for (const QString& place : chromePlaces()) {
        if (std::optional<Version> version = fileVersion(place))
            return version;
        looked += ", no " + QDir::toNativeSeparators(place).toStdString();
    }
    problem = looked;
    return std::nullopt;
}

QString driverFileName()
{
    return QStringLiteral("chromedriver.exe");
}

std::string driverDownloadPlatform()
{
    return "win64";
}

// Only a 32-bit build was published; it runs on 64-bit Windows.
std::string legacyDriverDownloadPlatform()
{
    return "win32";
}

// %LOCALAPPDATA%\Zorvanti\chromedriver
QString driverCacheDirectory()
{
    const QString local = QDir::fromNativeSeparators(qEnvironmentVariable("LOCALAPPDATA"));
    const QString root =
        local.isEmpty() ? QDir::homePath() + QStringLiteral("/AppData/Local") : local;
    return QDir(root).filePath(QStringLiteral("Zorvanti/chromedriver"));
}

}  // namespace webdriver
