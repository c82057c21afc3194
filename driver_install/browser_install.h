// What differs between the systems in finding the browser and keeping drivers for it: where the
// browser is and its version, the driver's file name, the name the driver downloads give this
// system, and the per-user directory where fetched drivers are kept.
#pragma once

#include <optional>
#include <string>

#include <QString>

#include "driver_install/program_version.h"

namespace webdriver {

// The version of the browser that chromedriver starts. Nothing, with `problem` saying where it
// was looked for, when there is none.
std::optional<Version> installedBrowserVersion(std::string& problem);

// "chromedriver", or "chromedriver.exe" where programs are named so.
QString driverFileName();

// The platform name of Chrome for Testing's downloads for this system ("linux64", "win64").
std::string driverDownloadPlatform();
// The same in the older per-milestone release files ("linux64", "win32").
std::string legacyDriverDownloadPlatform();

// The per-user directory that holds one directory of fetched drivers per browser version.
QString driverCacheDirectory();

}  // namespace webdriver
