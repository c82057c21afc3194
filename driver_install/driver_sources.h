// SPDX-License-Identifier: GPL-3.0-or-later
// Where chromedrivers are published, and finding and downloading the one for a browser.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <QString>
#include <QStringList>

#include "driver_install/fetch_progress.h"
#include "driver_install/program_version.h"

namespace driver_install {

struct DriverSource {
    // Chrome for Testing (Chrome 115 and later).
    QString perBuildUrl;
    QString perMilestoneUrl;
    // Its zips are {zipBaseUrl}/{version}/{platform}/chromedriver-{platform}.zip; empty: where
    // the answer says.
    QString zipBaseUrl;
    // Chrome 86 to 114: {base}/LATEST_RELEASE_{MAJOR}, then {base}/{version}/chromedriver_*.zip.
    QString legacyBaseUrl;
    QStringList endpointHosts;  // of the answers above
    QStringList downloadHosts;  // of the zips
};

// Each request is raced over the sources, in order.
struct DriverSources {
    std::vector<DriverSource> inOrder;
    std::int64_t sizeLimit = 128 * 1024 * 1024;       // bytes, of a driver's zip and the driver
    std::int64_t answerSizeLimit = 32 * 1024 * 1024;  // bytes, of a JSON answer or release file
    // A transfer that brings less than a byte a second for this long is given up.
    std::chrono::seconds stallLimit{60};
    // While a request has no answer, the next source is asked after this long: short, since from
    // the mainland Google's hosts never answer, and every first launch there waits this long.
    std::chrono::milliseconds nextSourceAfter{300};
    // Stand-ins only (driver_download.h).
    bool plainHttpAllowed = false;
    QStringList connectTo;
    QString extraTrustedCertificates;
    // The source that answered last, asked first next; shared by every copy.
    std::shared_ptr<std::atomic<std::size_t>> answeredLast =
        std::make_shared<std::atomic<std::size_t>>(0);

    // Google's, then the mainland mirror of both its stores.
    static DriverSources official();
};

struct Release {
    Version driver;
    QString url;           // the zip, at the source that named this release
    QString publishedUrl;  // as Chrome for Testing names it; empty for the older store
};

// The newest driver of the browser's build, else of its milestone. Throws DriverInstallError
// (OldBrowser, ReleaseNotFound or Cancelled) naming each address asked.
Release findRelease(const DriverSources& sources, const Version& browser, FetchProgress& progress);

// Downloads the zip into the new file `zipPath` and returns the address it came from, maybe
// another source's. Throws DriverInstallError (DownloadFailed or Cancelled).
QString downloadRelease(const Release& release, const DriverSources& sources,
                        const QString& zipPath, FetchProgress& progress);

}  // namespace driver_install
