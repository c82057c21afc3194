// Where the driver resolver looks for drivers when a test serves the endpoints and the download
// host itself, on 127.0.0.1 and over plain HTTP.
#pragma once

#include <string>

#include "driver_install/driver_resolver.h"

// `base` ("http://127.0.0.1:PORT") serves /per-build.json, /per-milestone.json, the older
// per-milestone release files and the zips.
inline webdriver::DriverSources standInSources(const std::string& base)
{
    webdriver::DriverSources sources;
    sources.perBuildUrl = base + "/per-build.json";
    sources.perMilestoneUrl = base + "/per-milestone.json";
    sources.legacyBaseUrl = base;
    sources.endpointHosts = {"127.0.0.1"};
    sources.downloadHosts = {"127.0.0.1"};
    sources.plainHttpAllowed = true;
    return sources;
}
