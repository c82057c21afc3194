// SPDX-License-Identifier: GPL-3.0-or-later
// Stand-ins of Google's driver store and its mainland mirror on 127.0.0.1 over HTTPS, each
// serving one published driver at the built-in addresses.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QString>

#include "driver_install/driver_sources.h"
#include "tests/support/test_http_server.h"
#include "tests/support/tls_front.h"

class StandInDriverStores {
public:
    enum Store { Google = 0, Mirror = 1 };
    // Portal: a 200 sign-in page in HTML, as a captive portal answers any address. CutEarly,
    // CutLate: the connection closes after a short pause, an eighth or seven eighths into the
    // body. Stalls: half the body, then the connection stays open and silent.
    enum class Behaviour { Answers, Silent, Forbidden, Missing, Portal, CutEarly, CutLate, Stalls };

    // Publishes `driver` (MAJOR.MINOR.BUILD.PATCH) with `zip`, per build too when `perBuild`.
    StandInDriverStores(const QString& certificates, const std::string& driver,
                        const std::string& zip, bool perBuild = true);

    // Of every address of the store, the zips' included.
    void setBehaviour(Store store, Behaviour behaviour)
    {
        behaviour_[store] = behaviour;
        zipBehaviour_[store] = behaviour;
    }
    // Of the store's zips alone.
    void setZipBehaviour(Store store, Behaviour behaviour) { zipBehaviour_[store] = behaviour; }
    // The built-in sources, led here, trusting the certificates in `trusted` besides the
    // system's (none when empty).
    driver_install::DriverSources sources(const std::string& trusted) const;
    // "host path" of each request the store was asked, in order.
    std::vector<std::string> requests(Store store) const;
    TestHttpServer& server(Store store) { return *servers_[store]; }

    // The paths of the published driver at each store.
    std::string zipPath(Store store) const;
    std::string perBuildPath(Store store) const;

private:
    void publish(Store store, const std::string& path, const std::string& contentType,
                 const std::string& body, bool isZip = false);

    std::string driver_;
    std::unique_ptr<TestHttpServer> servers_[2];
    std::unique_ptr<TlsFront> fronts_[2];
    std::atomic<Behaviour> behaviour_[2] = {Behaviour::Answers, Behaviour::Answers};
    std::atomic<Behaviour> zipBehaviour_[2] = {Behaviour::Answers, Behaviour::Answers};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_[2];
};
