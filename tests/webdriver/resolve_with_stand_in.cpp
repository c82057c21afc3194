// Resolves the driver as a second program would, against the stand-in whose base URL it is
// given: resolve_with_stand_in BASE_URL CACHE_DIRECTORY SEARCH_DIRECTORY BROWSER_VERSION.
// Prints the driver's path, or the failure on standard error with status 1.
#include <cstdio>

#include <QCoreApplication>

#include "tests/support/stand_in_sources.h"
#include "driver_install/driver_resolver.h"

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: resolve_with_stand_in BASE_URL CACHE SEARCH BROWSER\n");
        return 2;
    }
    const std::string base = argv[1];
    const std::string browser = argv[4];
    driver_install::ResolverSettings settings;
    settings.sources = standInSources(base);
    settings.cacheDirectory = QString::fromLocal8Bit(argv[2]);
    settings.searchDirectories = QStringList{QString::fromLocal8Bit(argv[3])};
    settings.browserVersion = [browser](std::string&) {
        return driver_install::versionIn(browser);
    };
    try {
        std::printf("%s\n",
                    driver_install::DriverResolver(settings).resolve().toLocal8Bit().constData());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
