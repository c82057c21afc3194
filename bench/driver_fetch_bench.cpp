// The driver fetch against stand-ins on 127.0.0.1 of the built-in sources: direct, with Google
// silent, and through a proxy. On Linux also the resolver's whole fetch, and choosing an
// installed or a cached driver. Usage: driver_fetch_bench [fetches, default 5]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "driver_install/driver_resolver.h"
#include "driver_install/driver_sources.h"
#include "tests/support/driver_stores.h"
#include "tests/support/stand_in_sources.h"
#include "tests/support/test_http_server.h"
#include "tests/support/test_proxy.h"
#include "tests/support/tls_front.h"
#include "tests/support/zip_maker.h"
#include "tests/support/system_trust.h"

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

const std::string kDriver = "131.0.6778.108";

double elapsedMs(Clock::time_point began)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - began).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The median of `fetches` fetches, each with sources of its own (none remembers the last to
// answer).
double fetchRoad(const std::function<driver_install::DriverSources()>& sources, int fetches,
                 const QString& zipPath)
{
    std::vector<double> times;
    for (int i = 0; i < fetches; ++i) {
        const driver_install::DriverSources fresh = sources();
        driver_install::FetchProgress progress;
        const auto began = Clock::now();
        const driver_install::Release release = driver_install::findRelease(
            fresh, *driver_install::versionIn("131.0.6778.85"), progress);
        driver_install::downloadRelease(release, fresh, zipPath, progress);
        times.push_back(elapsedMs(began));
        QFile::remove(zipPath);
    }
    return median(times);
}

void roadFigures(const QString& directory, int fetches)
{
    QStringList names;
    for (const driver_install::DriverSource& source :
         driver_install::DriverSources::official().inOrder) {
        for (const std::string& host : hostsOf(source))
            names << QString::fromStdString(host);
    }
    const QString certificates = QDir(directory).filePath("certificates");
    makeTestCertificates(certificates, names);
    const TrustedRoot trusted(QDir(certificates).filePath("ca.pem"));
    // About the size of a driver's zip.
    QByteArray program(10 * 1024 * 1024, '\0');
    std::mt19937 random(1);
    for (char& byte : program)
        byte = static_cast<char>(random());
    const std::string zip =
        zipHolding(directory, {{"chromedriver-" + driver_install::driverDownloadPlatform() + "/"
                                    + driver_install::driverFileName().toStdString(),
                                program}});
    StandInDriverStores stores(certificates, kDriver, zip);
    const auto sources = [&] { return stores.sources(trusted.extraTrustedFile()); };
    const QString zipPath = QDir(directory).filePath("driver.zip");

    const double direct = fetchRoad(sources, fetches, zipPath);
    // Google's stand-in must stay silent for every fetch: a refusal would time something else.
    const std::size_t askedBefore = stores.requests(StandInDriverStores::Google).size();
    stores.setBehaviour(StandInDriverStores::Google, StandInDriverStores::Behaviour::Silent);
    const double silent = fetchRoad(sources, fetches, zipPath);
    stores.setBehaviour(StandInDriverStores::Google, StandInDriverStores::Behaviour::Answers);
    const std::size_t held = stores.requests(StandInDriverStores::Google).size() - askedBefore;
    if (held < static_cast<std::size_t>(fetches))
        throw std::runtime_error("Google's stand-in held " + std::to_string(held) + " of "
                                 + std::to_string(fetches)
                                 + " requests: it did not stay silent for every fetch");
    TestProxy proxy;
    qputenv("HTTPS_PROXY", QByteArray::fromStdString(proxy.url()));
    const double proxied = fetchRoad(sources, fetches, zipPath);
    qunsetenv("HTTPS_PROXY");

    std::printf("built-in sources over HTTPS, answer and zip of %.1f MB, median of %d:\n",
                zip.size() / 1048576.0, fetches);
    std::printf("  direct: %.0f ms\n", direct);
    std::printf("  Google silent (%zu requests held), from the mirror: %.0f ms (%+.0f ms)\n", held,
                silent, silent - direct);
    std::printf("  through a proxy (HTTPS_PROXY): %.0f ms, %zu tunnels\n", proxied,
                proxy.tunnels().size());
    if (SystemProxySetting::available()) {
        TestProxy system;
        const SystemProxySetting setting("127.0.0.1:" + std::to_string(system.port()));
        const double throughSystem = fetchRoad(sources, fetches, zipPath);
        std::printf("  through the system proxy: %.0f ms, %zu tunnels\n", throughSystem,
                    system.tunnels().size());
    }
}

// The resolver's whole fetch of Debian's chromedriver from a plain stand-in; then choosing an
// installed or a cached one.
int resolverFigures(const QString& directory, int fetches)
{
    QFile real(QStringLiteral("/usr/bin/chromedriver"));
    if (!real.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "driver_fetch_bench: needs /usr/bin/chromedriver\n");
        return 1;
    }
    std::string problem;
    const auto driverVersion = driver_install::programVersion(real.fileName(), problem);
    if (!driverVersion) {
        std::fprintf(stderr, "driver_fetch_bench: %s\n", problem.c_str());
        return 1;
    }
    const QByteArray driver = real.readAll();
    const std::string zip = zipHolding(directory, {{"chromedriver-linux64/chromedriver", driver}});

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

    driver_install::ResolverSettings settings;
    settings.sources = standInSources(server.url(""));
    settings.searchDirectories = QStringList{QDir(directory).filePath("empty")};
    settings.browserVersion = [&](std::string&) { return driverVersion; };

    std::vector<double> fetched, cached;
    for (int i = 0; i < fetches; ++i) {
        settings.cacheDirectory = QDir(directory).filePath(QStringLiteral("cache%1").arg(i));
        auto began = Clock::now();
        driver_install::DriverResolver(settings).resolve();
        fetched.push_back(elapsedMs(began));
        began = Clock::now();
        driver_install::DriverResolver(settings).resolve();
        cached.push_back(elapsedMs(began));
    }

    driver_install::ResolverSettings installed;  // the system's own: chromium, and PATH
    auto began = Clock::now();
    driver_install::DriverResolver(installed).resolve();
    const double firstInstalled = elapsedMs(began);
    began = Clock::now();
    driver_install::DriverResolver(installed).resolve();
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

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int fetches = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy"})
        qunsetenv(name);
    try {
        roadFigures(home.path(), fetches);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "driver_fetch_bench: %s\n", error.what());
        return 1;
    }
#ifdef Q_OS_WIN
    return 0;
#else
    return resolverFigures(home.path(), fetches);
#endif
}
