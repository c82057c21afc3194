// SPDX-License-Identifier: GPL-3.0-or-later
// Resolves the driver as a second program would, against the stand-in whose base URL it is
// given: resolve_with_stand_in BASE_URL CACHE_DIRECTORY SEARCH_DIRECTORY BROWSER_VERSION [hold].
// Prints the driver's path, or the failure on standard error with status 1. With "hold", keeps
// the driver's hold, as a copy running a driver from it does, until its standard input closes.
#include <cstdio>
#include <iostream>
#include <string>

#include <QCoreApplication>

#include "tests/support/stand_in_sources.h"
#include "driver_install/driver_resolver.h"

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const bool hold = argc == 6 && std::string(argv[5]) == "hold";
    if (argc != 5 && !hold) {
        std::fprintf(stderr, "usage: resolve_with_stand_in BASE_URL CACHE SEARCH BROWSER [hold]\n");
        return 2;
    }
    const std::string base = argv[1];
    const QString browser = QString::fromLocal8Bit(argv[4]);
    driver_install::ResolverSettings settings;
    settings.sources = standInSources(base);
    settings.cacheDirectory = QString::fromLocal8Bit(argv[2]);
    settings.searchDirectories = QStringList{QString::fromLocal8Bit(argv[3])};
    settings.browserVersion = [browser](QString&) { return driver_install::versionIn(browser); };
    try {
        const driver_install::HeldDriver driver =
            driver_install::DriverResolver(settings).resolveHeld();
        std::printf("%s\n", driver.program.toLocal8Bit().constData());
        std::fflush(stdout);
        for (std::string line; hold && std::getline(std::cin, line);) {}
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
