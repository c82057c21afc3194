#include "driver_install/driver_sources.h"

#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QDir>
#include <QFile>

#include "driver_install/browser_install.h"
#include "driver_install/driver_download.h"
#include "webdriver/webdriver_error.h"

namespace webdriver {

namespace {

using Json = nlohmann::ordered_json;

constexpr int kOldestPublishedMajor = 86;
constexpr int kFirstChromeForTestingMajor = 115;

[[noreturn]] void fail(const std::string& message)
{
    throw WebDriverError(WebDriverError::kDriverStartFailure, message);
}

std::string describe(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdString();
}

// A version given as text must be nothing but the version: it goes into a URL.
std::optional<Version> exactVersion(const std::string& text)
{
    std::optional<Version> version = versionIn(text);
    if (version && version->text() == text)
        return version;
    return std::nullopt;
}

DownloadRules endpointRules(const DriverSources& sources)
{
    return {sources.endpointHosts, sources.plainHttpAllowed, sources.sizeLimit};
}

DownloadRules downloadRules(const DriverSources& sources)
{
    return {sources.downloadHosts, sources.plainHttpAllowed, sources.sizeLimit};
}

DownloadWatch watchOf(FetchProgress& progress)
{
    return {[&progress](std::int64_t received, std::int64_t total) {
                progress.received = received;
                progress.total = total;
            },
            &progress.cancelled};
}

// {group: {key: {"version": V, "downloads": {"chromedriver": [{"platform": P, "url": U}]}}}}
std::optional<Release> releaseIn(const Json& answer, const char* group, const std::string& key)
{
    const Json* entry = &answer;
    for (const std::string& step : {std::string(group), key}) {
        if (!entry->is_object() || !entry->contains(step))
            return std::nullopt;
        entry = &(*entry)[step];
    }
    if (!entry->is_object() || !(*entry)["version"].is_string())
        return std::nullopt;
    const std::optional<Version> version = exactVersion((*entry)["version"].get<std::string>());
    const Json& downloads = (*entry)["downloads"];
    if (!version || !downloads.is_object() || !downloads.contains("chromedriver")
        || !downloads["chromedriver"].is_array())
        return std::nullopt;
    for (const Json& asset : downloads["chromedriver"]) {
        if (asset.is_object() && asset.value("platform", "") == driverDownloadPlatform()
            && asset.value("url", Json()).is_string())
            return Release{*version, asset["url"].get<std::string>()};
    }
    return std::nullopt;
}

std::optional<Release> chromeForTestingRelease(const DriverSources& sources, const std::string& url,
                                               const char* group, const std::string& key,
                                               FetchProgress& progress)
{
    const Json answer =
        Json::parse(downloadText(url, endpointRules(sources), watchOf(progress)), nullptr, false);
    if (answer.is_discarded())
        fail("fetch failed: " + url + ": the answer is not JSON");
    return releaseIn(answer, group, key);
}

Release legacyRelease(const DriverSources& sources, const Version& browser, FetchProgress& progress)
{
    const std::string url =
        sources.legacyBaseUrl + "/LATEST_RELEASE_" + std::to_string(browser.major());
    const std::string text =
        QByteArray::fromStdString(downloadText(url, endpointRules(sources), watchOf(progress)))
            .trimmed()
            .toStdString();
    const std::optional<Version> version = exactVersion(text);
    if (!version)
        fail("fetch failed: " + url + ": the answer is not a version");
    return {*version, sources.legacyBaseUrl + "/" + version->text() + "/chromedriver_"
                          + legacyDriverDownloadPlatform() + ".zip"};
}

}  // namespace

DriverSources DriverSources::official()
{
    DriverSources sources;
    const std::string endpoints = "https://googlechromelabs.github.io/chrome-for-testing/";
    sources.perBuildUrl = endpoints + "latest-patch-versions-per-build-with-downloads.json";
    sources.perMilestoneUrl = endpoints + "latest-versions-per-milestone-with-downloads.json";
    sources.legacyBaseUrl = "https://chromedriver.storage.googleapis.com";
    sources.endpointHosts = {"googlechromelabs.github.io", "chromedriver.storage.googleapis.com"};
    sources.downloadHosts = {"storage.googleapis.com", "chromedriver.storage.googleapis.com"};
    return sources;
}

Release findRelease(const DriverSources& sources, const Version& browser, FetchProgress& progress)
{
    if (browser.major() < kOldestPublishedMajor)
        fail("Chrome " + browser.text() + " is older than " + std::to_string(kOldestPublishedMajor)
             + ": no driver is published for it");
    if (browser.major() < kFirstChromeForTestingMajor)
        return legacyRelease(sources, browser, progress);
    if (auto release = chromeForTestingRelease(sources, sources.perBuildUrl, "builds",
                                               browser.buildText(), progress))
        return *release;
    if (auto release = chromeForTestingRelease(sources, sources.perMilestoneUrl, "milestones",
                                               std::to_string(browser.major()), progress))
        return *release;
    fail("no driver for " + driverDownloadPlatform() + " is published for Chrome " + browser.text()
         + " (" + sources.perBuildUrl + ", " + sources.perMilestoneUrl + ")");
}

void downloadRelease(const Release& release, const DriverSources& sources, const QString& zipPath,
                     FetchProgress& progress)
{
    const std::string refusal = urlRefusal(release.url, downloadRules(sources));
    if (!refusal.empty())
        fail("fetch failed: " + release.url + ": " + refusal);
    QFile zip(zipPath);
    if (!zip.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        fail("cannot create " + describe(zipPath) + ": " + zip.errorString().toStdString());
    download(
        release.url, downloadRules(sources),
        [&zip](const char* data, std::size_t size) {
            if (zip.write(data, static_cast<qint64>(size)) != static_cast<qint64>(size))
                throw std::runtime_error("cannot write");
        },
        watchOf(progress));
    if (!zip.flush())
        fail("cannot write " + describe(zipPath) + ": " + zip.errorString().toStdString());
}

}  // namespace webdriver
