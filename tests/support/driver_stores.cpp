// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/driver_stores.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "driver_install/browser_install.h"
#include "tests/support/stand_in_sources.h"

namespace {

using Json = nlohmann::ordered_json;

const char* const kAnswerPrefixes[] = {"/chrome-for-testing", "/-/binary/chrome-for-testing"};
const char* const kLegacyPrefixes[] = {"", "/-/binary/chromedriver"};

const char* const kPortalPage =
    "<!DOCTYPE html><html><head><title>Sign in to the network</title></head>"
    "<body><form action=\"/login\" method=\"post\"><input name=\"room\">"
    "<button>Connect</button></form></body></html>";
// Long enough that what came before the cut has reached the fetch.
constexpr auto kCutPause = std::chrono::milliseconds(100);

std::string majorOf(const std::string& version)
{
    return version.substr(0, version.find('.'));
}

std::string buildOf(const std::string& version)
{
    return version.substr(0, version.rfind('.'));
}

// An entry of Chrome for Testing's answers: its zips on Google's host, as the mirror's copy
// names them too.
Json entryFor(const std::string& driver)
{
    Json downloads = Json::array();
    for (const std::string platform : {"win64", "linux64", "mac-x64"}) {
        downloads.push_back(
            {{"platform", platform},
             {"url", "https://storage.googleapis.com/chrome-for-testing-public/" + driver + "/"
                         + platform + "/chromedriver-" + platform + ".zip"}});
    }
    return {{"version", driver}, {"revision", "1"}, {"downloads", {{"chromedriver", downloads}}}};
}

HttpResponse answerAs(StandInDriverStores::Behaviour behaviour, const std::string& contentType,
                      const std::string& body)
{
    using Behaviour = StandInDriverStores::Behaviour;
    HttpResponse response;
    switch (behaviour) {
        case Behaviour::Silent:
            response.neverAnswer = true;
            return response;
        case Behaviour::Forbidden:
            response.status = 403;
            response.body = "forbidden";
            return response;
        case Behaviour::Missing:
            response.status = 404;
            response.body = "not found";
            return response;
        case Behaviour::Portal:
            response.body = kPortalPage;
            return response;
        case Behaviour::CutEarly:
            response.cutAfter = body.size() / 8;
            response.cutPause = kCutPause;
            break;
        case Behaviour::CutLate:
            response.cutAfter = body.size() * 7 / 8;
            response.cutPause = kCutPause;
            break;
        case Behaviour::Stalls:
            response.stallAfter = body.size() / 2;
            break;
        case Behaviour::Answers:
            break;
    }
    response.contentType = contentType;
    response.body = body;
    return response;
}

}  // namespace

StandInDriverStores::StandInDriverStores(const QString& certificates, const std::string& driver,
                                         const std::string& zip, bool perBuild)
    : driver_(driver)
{
    Json builds = {{"timestamp", "2025-01-01T00:00:00.000Z"}, {"builds", Json::object()}};
    if (perBuild)
        builds["builds"][buildOf(driver)] = entryFor(driver);
    Json milestone = entryFor(driver);
    milestone["milestone"] = majorOf(driver);
    const Json milestones = {{"timestamp", "2025-01-01T00:00:00.000Z"},
                             {"milestones", {{majorOf(driver), milestone}}}};
    const std::string legacyZip = "/" + driver + "/chromedriver_"
                                  + driver_install::legacyDriverDownloadPlatform().toStdString()
                                  + ".zip";
    for (Store store : {Google, Mirror}) {
        servers_[store] = std::make_unique<TestHttpServer>();
        fronts_[store] = std::make_unique<TlsFront>(certificates, servers_[store]->port());
        const std::string answers = kAnswerPrefixes[store];
        publish(store, perBuildPath(store), "application/json", builds.dump());
        publish(store, answers + "/latest-versions-per-milestone-with-downloads.json",
                "application/json", milestones.dump());
        publish(store, zipPath(store), "application/zip", zip, true);
        const std::string legacy = kLegacyPrefixes[store];
        publish(store, legacy + "/LATEST_RELEASE_" + majorOf(driver), "text/plain", driver);
        publish(store, legacy + legacyZip, "application/zip", zip, true);
    }
}

driver_install::DriverSources StandInDriverStores::sources(const std::string& trusted) const
{
    return builtInSourcesServedAt(fronts_[Google]->port(), fronts_[Mirror]->port(), trusted);
}

std::vector<std::string> StandInDriverStores::requests(Store store) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_[store];
}

std::string StandInDriverStores::zipPath(Store store) const
{
    const std::string platform = driver_install::driverDownloadPlatform().toStdString();
    const std::string file = "/" + driver_ + "/" + platform + "/chromedriver-" + platform + ".zip";
    return (store == Google ? "/chrome-for-testing-public" : "/binaries/chrome-for-testing") + file;
}

std::string StandInDriverStores::perBuildPath(Store store) const
{
    return std::string(kAnswerPrefixes[store])
           + "/latest-patch-versions-per-build-with-downloads.json";
}

void StandInDriverStores::publish(Store store, const std::string& path,
                                  const std::string& contentType, const std::string& body,
                                  bool isZip)
{
    servers_[store]->route(
        path, [this, store, contentType, body, isZip](const HttpRequest& request) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                const auto host = request.headers.find("host");
                requests_[store].push_back(
                    (host == request.headers.end() ? std::string("?") : host->second) + " "
                    + request.path);
            }
            return answerAs((isZip ? zipBehaviour_ : behaviour_)[store].load(), contentType, body);
        });
}
