// Chooses the chromedriver for each new session: one installed beside the program or on PATH
// that is of the major version of the browser it starts; else one kept in the per-user cache for
// the browser's version that answers as such; else one fetched now from the published sources,
// checked, and put into that cache in one step in place of whatever the cache held for that
// version. Every program asked runs as a process tree of its own (program_version.h).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QString>
#include <QStringList>

#include "driver_install/browser_install.h"
#include "driver_install/driver_install_error.h"
#include "driver_install/driver_sources.h"
#include "driver_install/program_version.h"

namespace driver_install {

struct ResolverSettings {
    DriverSources sources = DriverSources::official();
    QString cacheDirectory = driverCacheDirectory();  // empty: the user has none
    // Where an installed driver is looked for, in order; empty: beside the program, then PATH.
    QStringList searchDirectories;
    // For a test: the version of the browser that every driver starts. Unset: the browser each
    // driver starts, as found on this system (browser_install.h).
    std::function<std::optional<Version>(std::string& problem)> browserVersion;
};

class DriverResolver {
public:
    enum class Choice { Installed, Cached, Fetched };

    explicit DriverResolver(ResolverSettings settings = ResolverSettings());

    // The driver program to start. Throws DriverInstallError saying why there is none: no
    // browser, each driver passed over and why, the fetch's sources and errors, a cancel. A
    // driver passed over on the way to one that is given is named in a cause line, once a run.
    QString resolve();

    // Which of the three the last resolve() took.
    Choice lastChoice() const { return lastChoice_; }

private:
    QStringList installedDrivers() const;
    std::optional<Browser> browserStartedBy(const QString& driver, std::string& problem) const;
    QString fetch(const Browser& browser);

    ResolverSettings settings_;
    Choice lastChoice_ = Choice::Installed;
};

// The driver for a new session, chosen with the settings in force for the process.
QString resolveDriver();

// Replaces the settings that resolveDriver() uses, for a test program that serves stand-ins of
// the endpoints; the program itself never calls it.
void replaceProcessResolverSettings(ResolverSettings settings);

// The program is ending: every fetch under way is cancelled, and every later one fails at once;
// no program is asked for its version any more.
void cancelEveryFetch();

}  // namespace driver_install
