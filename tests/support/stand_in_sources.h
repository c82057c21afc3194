// SPDX-License-Identifier: GPL-3.0-or-later
// The driver sources a test serves itself on 127.0.0.1: one stand-in over plain HTTP, or the
// built-in sources with their own names led here over HTTPS.
#pragma once

#include <chrono>
#include <cstdint>
#include <set>
#include <string>

#include <QString>
#include <QStringList>

#include "driver_install/driver_resolver.h"

// `base` ("http://127.0.0.1:PORT") serves /per-build.json, /per-milestone.json, the older
// per-milestone release files and the zips.
inline driver_install::DriverSources standInSources(const std::string& base)
{
    driver_install::DriverSource source;
    source.legacyBaseUrl = QString::fromStdString(base);
    source.perBuildUrl = source.legacyBaseUrl + "/per-build.json";
    source.perMilestoneUrl = source.legacyBaseUrl + "/per-milestone.json";
    source.endpointHosts = QStringList{"127.0.0.1"};
    source.downloadHosts = QStringList{"127.0.0.1"};
    driver_install::DriverSources sources;
    sources.inOrder = {source};
    sources.plainHttpAllowed = true;
    return sources;
}

// Every host of a source, answers and zips.
inline std::set<QString> hostsOf(const driver_install::DriverSource& source)
{
    std::set<QString> hosts(source.endpointHosts.begin(), source.endpointHosts.end());
    hosts.insert(source.downloadHosts.begin(), source.downloadHosts.end());
    return hosts;
}

// The built-in sources, unchanged but for where their names lead: every host of Google's to
// 127.0.0.1:`googlePort`, every host of the mirror's to 127.0.0.1:`mirrorPort`, both HTTPS. The
// certificates in the file `trusted` are trusted besides the system's (none when empty; on
// Windows the system's store decides).
inline driver_install::DriverSources builtInSourcesServedAt(std::uint16_t googlePort,
                                                            std::uint16_t mirrorPort,
                                                            const std::string& trusted)
{
    driver_install::DriverSources sources = driver_install::DriverSources::official();
    const std::uint16_t ports[] = {googlePort, mirrorPort};
    for (std::size_t i = 0; i < sources.inOrder.size() && i < 2; ++i) {
        for (const QString& host : hostsOf(sources.inOrder[i]))
            sources.connectTo.push_back(host + ":443:127.0.0.1:" + QString::number(ports[i]));
    }
    sources.extraTrustedCertificates = QString::fromStdString(trusted);
    // On a loaded machine (a sanitizer build, two cores) an answer over TLS on 127.0.0.1 can take
    // longer than the tool waits before it asks the next source: the rows that say the second
    // source is never asked need a margin.
    sources.nextSourceAfter = std::chrono::milliseconds(1500);
    return sources;
}
