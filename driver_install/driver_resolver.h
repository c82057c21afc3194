// Chooses the chromedriver for each new session: an installed one of the browser's major, else
// the cached one, else one fetched, checked and cached.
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
    QStringList searchDirectories;  // in order; empty: beside the program, then PATH
    // For a test: the browser version every driver starts. Unset: the one found.
    std::function<std::optional<Version>(std::string& problem)> browserVersion;
};

class DriverResolver {
public:
    enum class Choice { Installed, Cached, Fetched };

    explicit DriverResolver(ResolverSettings settings = ResolverSettings());

    // The driver to start. Throws DriverInstallError naming each driver passed over and why;
    // one passed over for a driver that is given gets a cause line, once a run.
    QString resolve();

    Choice lastChoice() const { return lastChoice_; }

private:
    QStringList installedDrivers() const;
    std::optional<Browser> browserStartedBy(const QString& driver, std::string& problem) const;
    QString fetch(const Browser& browser);

    ResolverSettings settings_;
    Choice lastChoice_ = Choice::Installed;
};

// resolve() with the process's settings.
QString resolveDriver();

// For a test that serves stand-ins; the program never calls it.
void replaceProcessResolverSettings(ResolverSettings settings);

// At the end, after platform::beginProgramEnd(): cancels every fetch under way. A fetch begun
// once the end has begun is cancelled from its start.
void cancelEveryFetch();

}  // namespace driver_install
