// The driver resolver's figures against a stand-in of the driver endpoints on 127.0.0.1: a
// fetch of a zip holding a driver of real size (Debian's chromedriver), from the endpoint's
// answer to the checked driver in the cache, and the cost of choosing an installed or a cached
// driver. Usage: driver_fetch_bench [fetches, default 5]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "tests/support/stand_in_sources.h"
#include "tests/support/test_http_server.h"
#include "tests/support/zip_maker.h"
#include "driver_install/driver_resolver.h"

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

double elapsedMs(Clock::time_point began)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - began).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int fetches = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir home;
    QFile real(QStringLiteral("/usr/bin/chromedriver"));
    if (!home.isValid() || !real.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "driver_fetch_bench: needs /usr/bin/chromedriver\n");
        return 1;
    }
    std::string problem;
    const auto driverVersion = webdriver::programVersion(real.fileName(), problem);
    if (!driverVersion) {
        std::fprintf(stderr, "driver_fetch_bench: %s\n", problem.c_str());
        return 1;
    }
    const QByteArray driver = real.readAll();
    const std::string zip =
        zipHolding(home.path(), {{"chromedriver-linux64/chromedriver", driver}});

    TestHttpServer server;
    const Json answer = {
        {"builds",
         {{driverVersion->buildText(),
           {{"version", driverVersion->text()},
            {"downloads",
             {{"chromedriver",
               Json::array({{{"platform", "linux64"}, {"url", server.url("/driver.zip")}}})}}}}}}}};
    server.route("/per-build.json", [&](const HttpRequest&) {
        HttpResponse response;
        response.contentType = "application/json";
        response.body = answer.dump();
        return response;
    });
    server.route("/driver.zip", [&](const HttpRequest&) {
        HttpResponse response;
        response.contentType = "application/zip";
        response.body = zip;
        return response;
    });

    webdriver::ResolverSettings settings;
    settings.sources = standInSources(server.url(""));
    settings.searchDirectories = QStringList{home.filePath("empty")};
    settings.browserVersion = [&](std::string&) { return driverVersion; };

    std::vector<double> fetched, cached;
    for (int i = 0; i < fetches; ++i) {
        settings.cacheDirectory = home.filePath(QStringLiteral("cache%1").arg(i));
        auto began = Clock::now();
        webdriver::DriverResolver(settings).resolve();
        fetched.push_back(elapsedMs(began));
        began = Clock::now();
        webdriver::DriverResolver(settings).resolve();
        cached.push_back(elapsedMs(began));
    }

    webdriver::ResolverSettings installed;  // the system's own: chromium, and PATH
    auto began = Clock::now();
    webdriver::DriverResolver(installed).resolve();
    const double firstInstalled = elapsedMs(began);
    began = Clock::now();
    webdriver::DriverResolver(installed).resolve();
    const double laterInstalled = elapsedMs(began);

    std::printf("driver %s: %.1f MB, its zip %.1f MB\n", driverVersion->text().c_str(),
                driver.size() / 1048576.0, zip.size() / 1048576.0);
    std::printf(
        "fetch from the stand-in (answer, zip, unzip, --version, move): median %.0f ms of %d\n",
        median(fetched), fetches);
    std::printf("cached driver chosen: median %.2f ms\n", median(cached));
    std::printf(
        "installed driver chosen: first %.0f ms (chromium --version, chromedriver --version), "
        "then %.2f ms\n",
        firstInstalled, laterInstalled);
    return 0;
}
