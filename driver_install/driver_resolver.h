// Chooses the chromedriver for each new session: one installed beside the program or on PATH
// that is of the browser's major version; else one fetched earlier for this browser version and
// kept in the per-user cache; else one fetched now from Chrome for Testing's published
// endpoints, checked, and put into that cache in one step.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

#include "driver_install/browser_install.h"
#include "driver_install/driver_sources.h"
#include "driver_install/program_version.h"

namespace webdriver {

struct ResolverSettings {
    DriverSources sources = DriverSources::official();
    QString cacheDirectory = driverCacheDirectory();
    // Where an installed driver is looked for, in order; empty: beside the program, then PATH.
    QStringList searchDirectories;
    std::function<std::optional<Version>(std::string& problem)> browserVersion =
        installedBrowserVersion;
};

class DriverResolver {
public:
    enum class Choice { Installed, Cached, Fetched };

    explicit DriverResolver(ResolverSettings settings = ResolverSettings());

    // The driver program to start. Throws WebDriverError(kDriverStartFailure) saying why there
    // is none: no browser, the versions found, the fetch's URL and error, a cancel.
    QString resolve();

    // Which of the three the last resolve() took.
    Choice lastChoice() const { return lastChoice_; }

private:
    QStringList installedDrivers() const;
    QString fetch(const Version& browser);

    ResolverSettings settings_;
    Choice lastChoice_ = Choice::Installed;
};

// The driver for a new session, chosen with the settings in force for the process.
QString resolveDriver();

// Replaces the settings that resolveDriver() uses, for a test program that serves stand-ins of
// the endpoints; the program itself never calls it.
void replaceProcessResolverSettings(ResolverSettings settings);

}  // namespace webdriver
