// Where matching chromedrivers are published, and finding and downloading the one for a browser.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "driver_install/fetch_progress.h"
#include "driver_install/program_version.h"

namespace driver_install {

// One place that publishes drivers: Chrome for Testing's answers, the older store, and the hosts
// they may come from.
struct DriverSource {
    // Chrome for Testing (Chrome 115 and later): the newest driver per MAJOR.MINOR.BUILD, and
    // per milestone.
    std::string perBuildUrl;
    std::string perMilestoneUrl;
    // Chrome for Testing's zips are {zipBaseUrl}/{version}/{platform}/chromedriver-{platform}.zip;
    // empty: where the answer's `url` member says.
    std::string zipBaseUrl;
    // Chrome 86 to 114: {base}/LATEST_RELEASE_{MAJOR} names the version, whose zip is
    // {base}/{version}/chromedriver_{platform}.zip.
    std::string legacyBaseUrl;
    std::vector<std::string> endpointHosts;  // the hosts the answers above may come from
    std::vector<std::string> downloadHosts;  // the hosts a driver's zip may come from
};

// Every place drivers are published, asked in order, each request raced over them; and what a
// fetch may take from any of them.
struct DriverSources {
    std::vector<DriverSource> inOrder;
    std::int64_t sizeLimit = 128 * 1024 * 1024;       // bytes, of a driver's zip and the driver
    std::int64_t answerSizeLimit = 32 * 1024 * 1024;  // bytes, of a JSON answer or release file
    // For stand-ins on this machine only: plain HTTP, "HOST:PORT:127.0.0.1:PORT" entries that
    // serve a name on this machine, and a file of certificates trusted besides the system's.
    bool plainHttpAllowed = false;
    std::vector<std::string> connectTo;
    std::string extraTrustedCertificates;
    // The source that answered last, asked first from then on; shared by every copy.
    std::shared_ptr<std::atomic<std::size_t>> answeredLast =
        std::make_shared<std::atomic<std::size_t>>(0);

    // Google's own, then the public mainland mirror of both its stores; HTTPS only.
    static DriverSources official();
};

// A published driver: its version and where its zip is.
struct Release {
    Version driver;
    std::string url;  // the zip, at the source that named this release
    // Chrome for Testing's own address of the zip, as its answers name it; empty for the older
    // store.
    std::string publishedUrl;
};

// The newest driver of the browser's MAJOR.MINOR.BUILD, else of its milestone; before Chrome for
// Testing, the milestone's release file. Throws DriverInstallError saying why there is none
// (OldBrowser, ReleaseNotFound or Cancelled), naming each address asked.
Release findRelease(const DriverSources& sources, const Version& browser, FetchProgress& progress);

// Downloads the release's zip into the new file `zipPath`, from the first source to answer, and
// returns the address it came from, which may be another source's than `release.url`. Throws
// DriverInstallError (DownloadFailed or Cancelled) naming each address asked.
std::string downloadRelease(const Release& release, const DriverSources& sources,
                            const QString& zipPath, FetchProgress& progress);

}  // namespace driver_install
