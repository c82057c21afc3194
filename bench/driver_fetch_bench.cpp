// SPDX-License-Identifier: GPL-3.0-or-later
// The driver fetch against stand-ins on 127.0.0.1 of the built-in sources: direct, with Google
// silent, through a proxy, with Google's answer a portal page, with Google's zip cut off, and
// waiting on a silent Google while the mirror refuses; the time and the program's CPU seconds of
// each. On Linux also the resolver's whole fetch, and choosing an installed or a cached driver.
// Usage: driver_fetch_bench [fetches, default 5]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/resource.h>
#endif

#include "driver_install/browser_probe.h"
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
constexpr int kSilentWaitMs = 5000;

double elapsedMs(Clock::time_point began)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - began).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// User and system time of the whole program, the stand-ins' threads included.
double processCpuSeconds()
{
#ifdef Q_OS_WIN
    FILETIME created, exited, kernel, user;
    if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user))
        return 0;
    const auto ticks = [](const FILETIME& time) {
        return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    return (ticks(kernel) + ticks(user)) / 1e7;
#else
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
#endif
}

struct Road {
    double ms = 0;          // median of the fetches
    double cpuSeconds = 0;  // per fetch
};

// `fetches` fetches, each with sources of its own (none remembers the last to answer). Each
// gets the whole zip, `zipSize` bytes; `cancelAfter`, when set, cuts each short instead.
Road fetchRoad(const std::function<driver_install::DriverSources()>& sources, int fetches,
               const QString& zipPath, qint64 zipSize,
               std::chrono::milliseconds cancelAfter = std::chrono::milliseconds(0))
{
    std::vector<double> times;
    const double cpuBefore = processCpuSeconds();
    for (int i = 0; i < fetches; ++i) {
        const driver_install::DriverSources fresh = sources();
        driver_install::FetchProgress progress;
        std::thread canceller;
        if (cancelAfter.count() > 0)
            canceller = std::thread([&progress, cancelAfter] {
                std::this_thread::sleep_for(cancelAfter);
                progress.cancelled = true;
            });
        const auto began = Clock::now();
        try {
            const driver_install::Release release = driver_install::findRelease(
                fresh, *driver_install::versionIn("131.0.6778.85"), progress);
            driver_install::downloadRelease(release, fresh, zipPath, progress);
        } catch (const driver_install::DriverInstallError& error) {
            if (error.cause() != driver_install::DriverInstallError::Cause::Cancelled
                || cancelAfter.count() == 0) {
                if (canceller.joinable())
                    canceller.join();
                throw;
            }
        }
        times.push_back(elapsedMs(began));
        if (canceller.joinable())
            canceller.join();
        if (cancelAfter.count() == 0 && QFileInfo(zipPath).size() != zipSize)
            throw std::runtime_error("the fetched zip is "
                                     + std::to_string(QFileInfo(zipPath).size()) + " bytes, not "
                                     + std::to_string(zipSize));
        QFile::remove(zipPath);
    }
    return {median(times), (processCpuSeconds() - cpuBefore) / fetches};
}

void printRoad(const char* name, const Road& road, const std::string& more = std::string())
{
    std::printf("  %s: %.0f ms, %.3f CPU s%s\n", name, road.ms, road.cpuSeconds, more.c_str());
}

void roadFigures(const QString& directory, int fetches)
{
    QStringList names;
    for (const driver_install::DriverSource& source :
         driver_install::DriverSources::official().inOrder) {
        for (const QString& host : hostsOf(source))
            names << host;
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
        zipHolding(directory, {{("chromedriver-" + driver_install::driverDownloadPlatform() + "/"
                                 + driver_install::driverFileName())
                                    .toStdString(),
                                program}});
    StandInDriverStores stores(certificates, kDriver, zip);
    // As the tool asks: the tests' margin before the next source is not the tool's.
    const auto sources = [&] {
        driver_install::DriverSources asked = stores.sources(trusted.extraTrustedFile());
        asked.nextSourceAfter = driver_install::DriverSources().nextSourceAfter;
        return asked;
    };
    const QString zipPath = QDir(directory).filePath("driver.zip");
    const qint64 zipSize = static_cast<qint64>(zip.size());
    using Behaviour = StandInDriverStores::Behaviour;

    const Road direct = fetchRoad(sources, fetches, zipPath, zipSize);
    // Google's stand-in must stay silent for every fetch: a refusal would time something else.
    const std::size_t askedBefore = stores.requests(StandInDriverStores::Google).size();
    stores.setBehaviour(StandInDriverStores::Google, Behaviour::Silent);
    const Road silent = fetchRoad(sources, fetches, zipPath, zipSize);
    stores.setBehaviour(StandInDriverStores::Google, Behaviour::Answers);
    const std::size_t held = stores.requests(StandInDriverStores::Google).size() - askedBefore;
    if (held < static_cast<std::size_t>(fetches))
        throw std::runtime_error("Google's stand-in held " + std::to_string(held) + " of "
                                 + std::to_string(fetches)
                                 + " requests: it did not stay silent for every fetch");
    TestProxy proxy;
    qputenv("HTTPS_PROXY", QByteArray::fromStdString(proxy.url()));
    const Road proxied = fetchRoad(sources, fetches, zipPath, zipSize);
    qunsetenv("HTTPS_PROXY");
    stores.setBehaviour(StandInDriverStores::Google, Behaviour::Portal);
    const Road portal = fetchRoad(sources, fetches, zipPath, zipSize);
    stores.setBehaviour(StandInDriverStores::Google, Behaviour::Answers);
    stores.setZipBehaviour(StandInDriverStores::Google, Behaviour::CutLate);
    const Road cut = fetchRoad(sources, fetches, zipPath, zipSize);
    stores.setBehaviour(StandInDriverStores::Google, Behaviour::Silent);
    stores.setBehaviour(StandInDriverStores::Mirror, Behaviour::Forbidden);
    const Road waiting =
        fetchRoad(sources, 1, zipPath, zipSize, std::chrono::milliseconds(kSilentWaitMs));
    stores.setBehaviour(StandInDriverStores::Google, Behaviour::Answers);
    stores.setBehaviour(StandInDriverStores::Mirror, Behaviour::Answers);

    std::printf("built-in sources over HTTPS, answer and zip of %.1f MB, median of %d:\n",
                zip.size() / 1048576.0, fetches);
    printRoad("direct", direct);
    printRoad("Google silent, from the mirror", silent,
              " (" + std::to_string(static_cast<long>(silent.ms - direct.ms)) + " ms more, "
                  + std::to_string(held) + " requests held)");
    printRoad("through a proxy (HTTPS_PROXY)", proxied,
              ", " + std::to_string(proxy.tunnels().size()) + " tunnels");
    printRoad("Google's answer a portal page, from the mirror", portal);
    printRoad("Google's zip cut off 7/8 in, from the mirror", cut);
    printRoad("Google silent, the mirror refusing, cancelled after 5 s", waiting);
    if (SystemProxySetting::available()) {
        TestProxy system;
        const SystemProxySetting setting("127.0.0.1:" + std::to_string(system.port()));
        const Road throughSystem = fetchRoad(sources, fetches, zipPath, zipSize);
        printRoad("through the system proxy", throughSystem,
                  ", " + std::to_string(system.tunnels().size()) + " tunnels");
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
    QString problem;
    const auto driverVersion = driver_install::programVersion(real.fileName(), problem);
    if (!driverVersion) {
        std::fprintf(stderr, "driver_fetch_bench: %s\n", qPrintable(problem));
        return 1;
    }
    const QByteArray driver = real.readAll();
    const std::string zip = zipHolding(directory, {{"chromedriver-linux64/chromedriver", driver}});

    TestHttpServer server;
    const Json answer = {
        {"builds",
         {{driverVersion->buildText().toStdString(),
           {{"version", driverVersion->text().toStdString()},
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
    settings.browserVersion = [&](QString&) { return driverVersion; };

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

    // As the program starts; the launch's resolve then asks only the driver.
    auto began = Clock::now();
    driver_install::probeBrowserAhead();
    const double browserAhead = elapsedMs(began);
    driver_install::ResolverSettings installed;  // the system's own: chromium, and PATH
    began = Clock::now();
    driver_install::DriverResolver(installed).resolve();
    const double firstInstalled = elapsedMs(began);
    began = Clock::now();
    driver_install::DriverResolver(installed).resolve();
    const double laterInstalled = elapsedMs(began);

    std::printf("driver %s: %.1f MB, its zip %.1f MB\n", qPrintable(driverVersion->text()),
                driver.size() / 1048576.0, zip.size() / 1048576.0);
    std::printf(
        "fetch from the stand-in (answer, zip, unzip, --version, move): median %.0f ms of %d\n",
        median(fetched), fetches);
    std::printf("cached driver chosen: median %.2f ms\n", median(cached));
    std::printf(
        "installed driver chosen: the browser asked ahead in %.0f ms (chromium --version, as the "
        "program does as it starts), then first %.2f ms, then %.2f ms\n",
        browserAhead, firstInstalled, laterInstalled);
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
