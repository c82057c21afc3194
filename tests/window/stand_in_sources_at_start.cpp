// SPDX-License-Identifier: GPL-3.0-or-later
// Built together with the program's own main function into a test helper: the driver fetch
// asks the stand-in at ZORVANTI_STAND_IN_SOURCES ("http://127.0.0.1:PORT") instead of the
// published sources; everything else (the browser found, the cache, PATH) is as the program's.
#include <QCoreApplication>

#include "driver_install/driver_resolver.h"
#include "tests/support/stand_in_sources.h"

namespace {

void useStandInSources()
{
    driver_install::ResolverSettings settings;
    settings.sources =
        standInSources(qEnvironmentVariable("ZORVANTI_STAND_IN_SOURCES").toStdString());
    driver_install::replaceProcessResolverSettings(settings);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(useStandInSources)
