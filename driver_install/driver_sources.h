// Where matching chromedrivers are published, and finding and downloading the one for a browser.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QString>

#include "driver_install/fetch_progress.h"
#include "driver_install/program_version.h"

namespace webdriver {

// Where drivers are published, and what a fetch may take from where.
struct DriverSources {
    // Chrome for Testing (Chrome 115 and later): the newest driver per MAJOR.MINOR.BUILD, and
    // per milestone.
    std::string perBuildUrl;
    std::string perMilestoneUrl;
    // Chrome 86 to 114: {base}/LATEST_RELEASE_{MAJOR} names the version, whose zip is
    // {base}/{version}/chromedriver_{platform}.zip.
    std::string legacyBaseUrl;
    std::vector<std::string> endpointHosts;  // the hosts the answers above may come from
    std::vector<std::string> downloadHosts;  // the hosts a driver's zip may come from
    bool plainHttpAllowed = false;
    std::int64_t sizeLimit = 128 * 1024 * 1024;  // bytes, of any answer and of the driver

    // The published addresses, over HTTPS only.
    static DriverSources official();
};

// A published driver: its version and where its zip is.
struct Release {
    Version driver;
    std::string url;
};

// The newest driver of the browser's MAJOR.MINOR.BUILD, else of its milestone; before Chrome for
// Testing, the milestone's release file. Throws WebDriverError(kDriverStartFailure) saying why
// there is none.
Release findRelease(const DriverSources& sources, const Version& browser, FetchProgress& progress);

// Downloads the release's zip into the new file `zipPath`. Throws as findRelease() does, a
// cancel included.
void downloadRelease(const Release& release, const DriverSources& sources, const QString& zipPath,
                     FetchProgress& progress);

}  // namespace webdriver
