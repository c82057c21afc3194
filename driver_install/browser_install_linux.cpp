#include "driver_install/browser_install.h"

#include <QDir>
#include <QStandardPaths>

namespace webdriver {

// Debian's chromedriver drives Chromium.
std::optional<Version> installedBrowserVersion(std::string& problem)
{
    const QString browser = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (browser.isEmpty()) {
        problem = "no Chrome found: chromium is not on PATH";
        return std::nullopt;
    }
    std::string why;
    std::optional<Version> version = programVersion(browser, why);
    if (!version)
        problem = "no Chrome found: " + why;
    return version;
}

QString driverFileName()
{
    return QStringLiteral("chromedriver");
}

std::string driverDownloadPlatform()
{
    return "linux64";
}

std::string legacyDriverDownloadPlatform()
{
    return "linux64";
}

// $XDG_CACHE_HOME, or ~/.cache when it is not set.
QString driverCacheDirectory()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return QDir(cache).filePath(QStringLiteral("zorvanti/chromedriver"));
}

}  // namespace webdriver
