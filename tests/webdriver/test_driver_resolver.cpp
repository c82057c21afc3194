// The driver resolver against a stand-in of the driver endpoints and their download host on
// 127.0.0.1, with zips made here: which driver it chooses, what a fetch installs, and that a fetch
// that fails in any way installs and runs nothing and says why.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <QDir>
#include <QProcess>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include "tests/support/directory_entries.h"
#include "tests/support/stand_in_sources.h"
#include "tests/support/test_http_server.h"
#include "tests/support/test_main.h"
#include "tests/support/zip_maker.h"
#include "webdriver/driver_process.h"
#include "driver_install/driver_resolver.h"
#include "driver_install/fetch_progress.h"
#include "webdriver/webdriver_error.h"

using webdriver::DriverResolver;
using webdriver::ResolverSettings;
using webdriver::Version;
using webdriver::WebDriverError;
using Json = nlohmann::ordered_json;

namespace {

const std::string kBrowser = "131.0.6778.85";
const std::string kDriver = "131.0.6778.108";

// A driver that prints the given version and otherwise hands over to Debian's chromedriver;
// every run but --version leaves a mark beside `marker`.
QByteArray driverScript(const std::string& version, const QString& marker)
{
    return QByteArray::fromStdString(
        "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 'ChromeDriver " + version
        + " (0123abcd-refs/branch-heads/1@{#1})'; exit 0; fi\ntouch '" + marker.toStdString()
        + "'\nexec /usr/bin/chromedriver \"$@\"\n");
}

std::optional<Version> version(const std::string& text)
{
    return webdriver::versionIn(text);
}

// A port on 127.0.0.1 that nothing listens on.
std::uint16_t closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

class CancellingObserver : public webdriver::FetchObserver {
public:
    void fetchStarted(std::shared_ptr<webdriver::FetchProgress> progress) override
    {
        progress->cancelled = true;
    }
};

class CountingObserver : public webdriver::FetchObserver {
public:
    void fetchStarted(std::shared_ptr<webdriver::FetchProgress>) override { ++fetches; }
    std::atomic<int> fetches{0};
};

}  // namespace

class TestDriverResolver : public QObject {
    Q_OBJECT

    // The stand-in: the per-build and per-milestone answers, the release file of 110, and zips.
    struct StandIn {
        TestHttpServer server;
        std::atomic<int> requests{0};
        Json perBuild = Json::object();
        Json perMilestone = Json::object();
        std::map<std::string, std::string> zips;       // path -> body
        std::map<std::string, std::string> redirects;  // path -> location
        std::atomic<int> zipWaiters{0};
        int holdZipsUntil = 0;  // answer no zip before this many are asked for

        StandIn()
        {
            server.route("/per-build.json", [this](const HttpRequest&) { return json(perBuild); });
            server.route("/per-milestone.json",
                         [this](const HttpRequest&) { return json(perMilestone); });
            server.route("/LATEST_RELEASE_110", [this](const HttpRequest&) {
                ++requests;
                HttpResponse response;
                response.contentType = "text/plain";
                response.body = "110.0.5481.77\n";
                return response;
            });
        }
        HttpResponse json(const Json& body)
        {
            ++requests;
            HttpResponse response;
            response.contentType = "application/json";
            response.body = body.dump();
            return response;
        }
        void serveZip(const std::string& path, const std::string& body)
        {
            zips[path] = body;
            server.route(path, [this, path](const HttpRequest&) {
                ++requests;
                ++zipWaiters;
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (zipWaiters < holdZipsUntil && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                HttpResponse response;
                response.contentType = "application/zip";
                response.body = zips[path];
                return response;
            });
        }
        void redirect(const std::string& path, const std::string& location)
        {
            server.route(path, [this, location](const HttpRequest&) {
                ++requests;
                HttpResponse response;
                response.status = 302;
                response.headers.push_back({"Location", location});
                return response;
            });
        }
        // The per-build answer names this zip for the build of `driver`.
        void publish(const std::string& driver, const std::string& url)
        {
            const auto v = version(driver);
            perBuild["builds"][v->buildText()] = {
                {"version", driver},
                {"revision", "1"},
                {"downloads",
                 {{"chromedriver", Json::array({{{"platform", "win64"}, {"url", url + "-win"}},
                                                {{"platform", "linux64"}, {"url", url}}})}}}};
        }
    };

    QTemporaryDir* home = nullptr;
    std::unique_ptr<StandIn> standIn;
    QString marker;

    QString cache() const { return home->filePath("cache"); }
    QString bin() const { return home->filePath("bin"); }

    ResolverSettings settings(const std::string& browser)
    {
        ResolverSettings settings;
        settings.sources = standInSources(standIn->server.url(""));
        settings.cacheDirectory = cache();
        settings.searchDirectories = QStringList{bin()};
        settings.browserVersion = [browser](std::string& problem) -> std::optional<Version> {
            if (browser.empty())
                problem = "no Chrome found: none in this test";
            return browser.empty() ? std::nullopt : version(browser);
        };
        return settings;
    }

    std::string driverZip(const std::string& driverVersion,
                          const std::string& folder = "chromedriver-linux64/")
    {
        return zipHolding(home->path(),
                          {{folder + "LICENSE.chromedriver", "licence"},
                           {folder + "chromedriver", driverScript(driverVersion, marker)}});
    }

    void installDriver(const std::string& driverVersion)
    {
        QFile file(QDir(bin()).filePath("chromedriver"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(driverScript(driverVersion, marker));
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // The driver is the one that was asked for, and it serves a session's driver.
    void verifyUsable(const QString& driver, const std::string& expectedVersion)
    {
        std::string problem;
        const auto reported = webdriver::programVersion(driver, problem);
        QVERIFY2(reported, problem.c_str());
        QCOMPARE(reported->text(), expectedVersion);
        auto process = webdriver::DriverProcess::start(driver);
        QVERIFY(process->port() != 0);
        process->stop();
        QVERIFY(QFile::exists(marker));
        QFile::remove(marker);
    }

    std::string fetchFailure(DriverResolver& resolver)
    {
        try {
            resolver.resolve();
        } catch (const WebDriverError& error) {
            if (error.code() != WebDriverError::kDriverStartFailure)
                return "wrong code " + error.code();
            return error.what();
        }
        return "resolved";
    }

private slots:
    void init()
    {
        home = new QTemporaryDir;
        QVERIFY(home->isValid());
        QVERIFY(QDir().mkpath(bin()));
        marker = home->filePath("driver-ran");
        standIn = std::make_unique<StandIn>();
    }
    void cleanup()
    {
        webdriver::setFetchObserver(nullptr);
        standIn.reset();
        delete home;
    }

    void installedDriverOfTheBrowsersMajorIsUsed()
    {
        installDriver("131.0.6778.33");
        DriverResolver resolver(settings(kBrowser));
        const QString driver = resolver.resolve();
        QCOMPARE(driver, QDir(bin()).filePath("chromedriver"));
        QCOMPARE(resolver.lastChoice(), DriverResolver::Choice::Installed);
        QCOMPARE(standIn->requests.load(), 0);
        QVERIFY(!QDir(cache()).exists());
    }

    void fetchedCheckedCachedUsed_data()
    {
        QTest::addColumn<QString>("installed");  // version of a driver on the search path, or none
        QTest::addColumn<QString>("browser");
        QTest::addColumn<QString>("driver");  // what should be fetched
        QTest::addColumn<QString>("zipPath");
        QTest::addColumn<bool>("perBuild");  // published per build, else per milestone
        QTest::newRow("none installed")
            << "" << QString::fromStdString(kBrowser) << QString::fromStdString(kDriver)
            << "/cft/linux64.zip" << true;
        QTest::newRow("another major installed")
            << "130.0.6723.91" << QString::fromStdString(kBrowser)
            << QString::fromStdString(kDriver) << "/cft/linux64.zip" << true;
        QTest::newRow("only the milestone published")
            << "" << QString::fromStdString(kBrowser) << "131.0.6778.264"
            << "/cft/m.zip" << false;
        QTest::newRow("before Chrome for Testing")
            << ""
            << "110.0.5481.100"
            << "110.0.5481.77"
            << "/110.0.5481.77/chromedriver_linux64.zip" << true;
    }
    void fetchedCheckedCachedUsed()
    {
        QFETCH(QString, installed);
        QFETCH(QString, browser);
        QFETCH(QString, driver);
        QFETCH(QString, zipPath);
        QFETCH(bool, perBuild);
        if (!installed.isEmpty())
            installDriver(installed.toStdString());
        const bool legacy = browser.startsWith("110.");
        standIn->serveZip(zipPath.toStdString(), legacy ? driverZip(driver.toStdString(), "")
                                                        : driverZip(driver.toStdString()));
        const std::string url = standIn->server.url(zipPath.toStdString());
        if (perBuild) {
            standIn->publish(driver.toStdString(), url);
        } else {
            standIn->publish("131.0.6700.1",
                             standIn->server.url("/elsewhere.zip"));  // another build
            standIn->perMilestone["milestones"]["131"] = {
                {"milestone", "131"},
                {"version", driver.toStdString()},
                {"downloads",
                 {{"chromedriver", Json::array({{{"platform", "linux64"}, {"url", url}}})}}}};
        }

        DriverResolver resolver(settings(browser.toStdString()));
        const QString fetched = resolver.resolve();
        QCOMPARE(resolver.lastChoice(), DriverResolver::Choice::Fetched);
        QCOMPARE(fetched, QDir(cache()).filePath(browser + "/chromedriver"));
        QCOMPARE(entriesBelow(cache()), QStringList({browser, browser + "/chromedriver"}));
        verifyUsable(fetched, driver.toStdString());

        const int requests = standIn->requests;
        DriverResolver again(settings(browser.toStdString()));
        QCOMPARE(again.resolve(), fetched);
        QCOMPARE(again.lastChoice(), DriverResolver::Choice::Cached);
        QCOMPARE(standIn->requests.load(), requests);
    }

    void browserUpdateFetchesAgainAndKeepsTheOldEntry()
    {
        standIn->serveZip("/a.zip", driverZip(kDriver));
        standIn->publish(kDriver, standIn->server.url("/a.zip"));
        const QString old = DriverResolver(settings(kBrowser)).resolve();
        const QByteArray oldContent = [&] {
            QFile f(old);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();

        standIn->serveZip("/b.zip", driverZip("132.0.6834.83"));
        standIn->publish("132.0.6834.83", standIn->server.url("/b.zip"));
        DriverResolver updated(settings("132.0.6834.57"));
        const QString fresh = updated.resolve();
        QCOMPARE(updated.lastChoice(), DriverResolver::Choice::Fetched);
        QCOMPARE(fresh, QDir(cache()).filePath("132.0.6834.57/chromedriver"));
        QFile oldFile(old);
        QVERIFY(oldFile.open(QIODevice::ReadOnly));
        QCOMPARE(oldFile.readAll(), oldContent);
        verifyUsable(fresh, "132.0.6834.83");
    }

    void failedFetchInstallsAndRunsNothing_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no browser") << "no browser"
                                    << "no Chrome found";
        QTest::newRow("browser older than 86") << "old browser"
                                               << "older than 86";
        QTest::newRow("offline") << "offline"
                                 << "offline";
        QTest::newRow("plain HTTP where HTTPS is due") << "http"
                                                       << "not HTTPS";
        QTest::newRow("not published") << "unpublished"
                                       << "no driver for linux64 is published";
        QTest::newRow("corrupt zip") << "corrupt"
                                     << "not a zip";
        QTest::newRow("entries climbing out")
            << "climbing"
            << "the zip holds no chromedriver-linux64/chromedriver";
        QTest::newRow("driver of another version")
            << "wrong version"
            << "driver version 130.0.6723.91 for browser 131.0.6778.85";
        QTest::newRow("zip on another host") << "other host"
                                             << "host localhost is not a download host";
        QTest::newRow("redirect to another host") << "redirect"
                                                  << "host localhost is not a download host";
        QTest::newRow("larger than the limit") << "large"
                                               << "larger than 4096 bytes";
        QTest::newRow("cancelled") << "cancel"
                                   << "fetch cancelled: http://127.0.0.1";
    }
    void failedFetchInstallsAndRunsNothing()
    {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        std::string browser = fault == "no browser"    ? ""
                              : fault == "old browser" ? "85.0.4183.83"
                                                       : kBrowser;
        ResolverSettings chosen = settings(browser);
        const std::string zipUrl = standIn->server.url("/d.zip");
        std::string publishedUrl = zipUrl;
        std::string zip = driverZip(kDriver);
        CancellingObserver cancelling;
        if (fault == "offline") {
            chosen.sources.inOrder.front().perBuildUrl =
                "http://127.0.0.1:" + std::to_string(closedPort()) + "/per-build.json";
        } else if (fault == "http") {
            chosen.sources.plainHttpAllowed = false;
        } else if (fault == "corrupt") {
            zip = "PK\3\4 this is not really a zip";
        } else if (fault == "climbing") {
            zip = zipHolding(home->path(), {{"../chromedriver", driverScript(kDriver, marker)},
                                            {"chromedriver-linux64/../../chromedriver",
                                             driverScript(kDriver, marker)},
                                            {"/tmp/chromedriver", driverScript(kDriver, marker)}});
        } else if (fault == "wrong version") {
            zip = driverZip("130.0.6723.91");
        } else if (fault == "other host") {
            publishedUrl = "http://localhost:" + std::to_string(standIn->server.port()) + "/d.zip";
        } else if (fault == "redirect") {
            standIn->redirect(
                "/moved.zip",
                "http://localhost:" + std::to_string(standIn->server.port()) + "/d.zip");
            publishedUrl = standIn->server.url("/moved.zip");
        } else if (fault == "large") {
            chosen.sources.sizeLimit = 4096;
            zip += std::string(8192, 'x');
        } else if (fault == "cancel") {
            webdriver::setFetchObserver(&cancelling);
        }
        standIn->serveZip("/d.zip", zip);
        if (fault != "unpublished")
            standIn->publish(kDriver, publishedUrl);

        DriverResolver resolver(chosen);
        const std::string failure = fetchFailure(resolver);
        QVERIFY2(QString::fromStdString(failure).contains(reason), failure.c_str());
        QVERIFY2(entriesBelow(cache()).isEmpty(), qPrintable(entriesBelow(cache()).join(", ")));
        QVERIFY(!QFile::exists(marker));
        QVERIFY(!QFile::exists(home->filePath("chromedriver")));
        QVERIFY(!QFile::exists("/tmp/chromedriver"));
    }

    // Two programs fetching at once: both get the one good copy.
    void twoProgramsFetchingAtOnceEndWithOneGoodCopy()
    {
        standIn->serveZip("/d.zip", driverZip(kDriver));
        standIn->publish(kDriver, standIn->server.url("/d.zip"));
        standIn->holdZipsUntil = 2;
        QProcess one, two;
        for (QProcess* program : {&one, &two})
            program->start(RESOLVE_WITH_STAND_IN,
                           {QString::fromStdString(standIn->server.url("")), cache(), bin(),
                            QString::fromStdString(kBrowser)});
        for (QProcess* program : {&one, &two}) {
            QVERIFY(program->waitForFinished(30000));
            QVERIFY2(program->exitCode() == 0, program->readAllStandardError().constData());
        }
        const QString first = QString::fromLocal8Bit(one.readAllStandardOutput()).trimmed();
        QCOMPARE(QString::fromLocal8Bit(two.readAllStandardOutput()).trimmed(), first);
        QCOMPARE(standIn->zipWaiters.load(), 2);
        QCOMPARE(entriesBelow(cache()),
                 QStringList({QString::fromStdString(kBrowser),
                              QString::fromStdString(kBrowser) + "/chromedriver"}));
        verifyUsable(first, kDriver);
    }

    // Sessions starting side by side in one program share one fetch.
    void sessionsStartingAtOnceShareOneFetch()
    {
        standIn->serveZip("/d.zip", driverZip(kDriver));
        standIn->publish(kDriver, standIn->server.url("/d.zip"));
        CountingObserver counting;
        webdriver::setFetchObserver(&counting);
        std::vector<QString> drivers(3);
        std::vector<std::string> failures(3);
        std::vector<std::thread> starting;
        for (std::size_t i = 0; i < drivers.size(); ++i) {
            starting.emplace_back([this, &drivers, &failures, i] {
                try {
                    drivers[i] = DriverResolver(settings(kBrowser)).resolve();
                } catch (const std::exception& error) {
                    failures[i] = error.what();
                }
            });
        }
        for (std::thread& thread : starting)
            thread.join();
        for (std::size_t i = 0; i < drivers.size(); ++i) {
            QVERIFY2(failures[i].empty(), failures[i].c_str());
            QCOMPARE(drivers[i],
                     QDir(cache()).filePath(QString::fromStdString(kBrowser) + "/chromedriver"));
        }
        QCOMPARE(standIn->zipWaiters.load(), 1);
        QCOMPARE(counting.fetches.load(), 1);
        verifyUsable(drivers.front(), kDriver);
    }
};

ZORVANTI_TEST_MAIN(TestDriverResolver)
#include "test_driver_resolver.moc"
