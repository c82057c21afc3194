// SPDX-License-Identifier: GPL-3.0-or-later
// Chooses the chromedriver for each new session: an installed one of the browser's major, else
// the cached one, else one fetched, checked and cached.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <QStringList>

#include "driver_install/browser_install.h"
#include "driver_install/driver_install_error.h"
#include "driver_install/driver_sources.h"
#include "driver_install/file_lock.h"
#include "driver_install/program_version.h"

namespace driver_install {

struct ResolverSettings {
    DriverSources sources = DriverSources::official();
    QString cacheDirectory = driverCacheDirectory();  // empty: the user has none
    QStringList searchDirectories;  // in order; empty: beside the program, then PATH
    // For a test: the browser version every driver starts. Unset: the one found.
    std::function<std::optional<Version>(QString& problem)> browserVersion;
};

// A driver to start, and the hold on its cache entry: while the hold lives, no pruning, in this
// program or another, removes the entry. No hold for an installed driver, or where the cache
// cannot keep one.
struct HeldDriver {
    QString program;
    std::unique_ptr<FileLock> hold;
};

class DriverResolver {
public:
    enum class Choice { Installed, Cached, Fetched };

    explicit DriverResolver(ResolverSettings settings = ResolverSettings());

    // The driver to start, held for as long as the caller keeps the hold. Throws
    // DriverInstallError naming each driver passed over and why; one passed over for a driver
    // that is given gets a cause line, once a run.
    HeldDriver resolveHeld();
    // The same, let go at once: for a caller that starts no driver from it.
    QString resolve() { return resolveHeld().program; }

    Choice lastChoice() const { return lastChoice_; }

private:
    QStringList installedDrivers() const;
    std::optional<Browser> browserStartedBy(const QString& driver, QString& problem) const;
    HeldDriver fetch(const Browser& browser);

    ResolverSettings settings_;
    Choice lastChoice_ = Choice::Installed;
};

// resolveHeld() with the process's settings.
HeldDriver resolveDriver();

// For a test that serves stand-ins; the program never calls it.
void replaceProcessResolverSettings(ResolverSettings settings);

// At the end, after platform::beginProgramEnd(): cancels every fetch under way. A fetch begun
// once the end has begun is cancelled from its start.
void cancelEveryFetch();

}  // namespace driver_install
