// SPDX-License-Identifier: GPL-3.0-or-later
// The driver resolver against stand-in endpoints on 127.0.0.1: which driver it chooses, what a
// fetch installs, that a failed fetch installs and runs nothing and says why, how the cache is
// mended, pruned and kept private, and that version probes are bounded and leave nothing running.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include "driver_install/driver_resolver.h"
#include "driver_install/fetch_progress.h"
#include "tests/support/directory_entries.h"
#include "tests/support/no_throw.h"
#include "tests/support/process_table.h"
#include "tests/support/stand_in_sources.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/test_files.h"
#include "tests/support/test_http_server.h"
#include "tests/support/test_main.h"
#include "tests/support/zip_maker.h"
#include "webdriver/driver_process.h"

using driver_install::DriverInstallError;
using driver_install::DriverResolver;
using driver_install::ResolverSettings;
using driver_install::Version;
using Cause = DriverInstallError::Cause;
using Json = nlohmann::ordered_json;

Q_DECLARE_METATYPE(DriverInstallError::Cause)
Q_DECLARE_METATYPE(DriverResolver::Choice)

namespace {

const std::string kBrowser = "131.0.6778.85";
const std::string kDriver = "131.0.6778.108";
// A program that does not answer its --version is given up within this.
constexpr qint64 kProbeBoundMs = 5000;

// A driver that prints the given version and otherwise hands over to Debian's chromedriver;
// every run but --version leaves a mark beside `marker`.
QByteArray driverScript(const std::string& version, const QString& marker)
{
    return QByteArray::fromStdString(
        "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 'ChromeDriver " + version
        + " (0123abcd-refs/branch-heads/1@{#1})'; exit 0; fi\ntouch '" + marker.toStdString()
        + "'\nexec /usr/bin/chromedriver \"$@\"\n");
}

// A driver whose --version never answers.
QByteArray silentDriverScript()
{
    return "#!/bin/sh\nexec sleep 600\n";
}

std::optional<Version> version(const std::string& text)
{
    return driver_install::versionIn(QString::fromStdString(text));
}

// A port on 127.0.0.1 that nothing listens on.
std::uint16_t closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

void writeProgram(const QString& path, const QByteArray& content)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    writeFile(path, content);
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

int modeOf(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    return static_cast<int>(status.st_mode & 07777);
}

long peakMemoryKilobytes()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

int linesIn(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().count('\n');
}

class CancellingObserver : public driver_install::FetchObserver {
public:
    void fetchStarted(std::shared_ptr<driver_install::FetchProgress> progress) override
    {
        progress->cancelled = true;
    }
};

class CountingObserver : public driver_install::FetchObserver {
public:
    void fetchStarted(std::shared_ptr<driver_install::FetchProgress> progress) override
    {
        last = progress;
        ++fetches;
    }
    std::atomic<int> fetches{0};
    std::shared_ptr<driver_install::FetchProgress> last;
};

// Sets an environment variable for as long as it lives; an empty value unsets it.
class Environment {
public:
    Environment(const char* name, const QByteArray& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~Environment()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

}  // namespace

class DriverResolverTest;

// A good fetch as a row of the failure table changes it: which browser, the settings, the zip
// served, the URL published for it.
struct Fetch {
    std::string browser = kBrowser;
    ResolverSettings settings;
    std::string zip;
    std::string publishedUrl;  // empty: nothing is published
    bool cancelled = false;
};
using Fault = std::function<void(DriverResolverTest&, Fetch&)>;
Q_DECLARE_METATYPE(Fault)

class DriverResolverTest : public QObject {
    Q_OBJECT

    // The stand-in: the per-build and per-milestone answers, the release file of 110, and zips.
    struct StandIn {
        std::atomic<int> requests{0};
        // What the answers hold, which the test changes while the server's threads read it.
        std::mutex answersMutex;
        Json perBuild = Json::object();
        Json perMilestone = Json::object();
        std::map<std::string, std::string> zips;  // path -> body
        std::atomic<int> zipWaiters{0};
        std::atomic<int> holdZipsUntil{0};  // answer no zip before this many are asked for
        std::atomic<bool> zipsReleased{true};
        std::atomic<int> answerDelayMs{0};
        // Last, so that it stops, its answers under way done, before what they read goes.
        TestHttpServer server;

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
        ~StandIn()
        {
            holdZipsUntil = 0;
            zipsReleased = true;
        }
        HttpResponse json(const Json& body)
        {
            ++requests;
            std::this_thread::sleep_for(std::chrono::milliseconds(answerDelayMs.load()));
            HttpResponse response;
            response.contentType = "application/json";
            std::lock_guard<std::mutex> lock(answersMutex);
            response.body = body.dump();
            return response;
        }
        void serveZip(const std::string& path, const std::string& body)
        {
            {
                std::lock_guard<std::mutex> lock(answersMutex);
                zips[path] = body;
            }
            server.route(path, [this, path](const HttpRequest&) {
                ++requests;
                ++zipWaiters;
                const QDeadlineTimer deadline(10000);
                while ((zipWaiters < holdZipsUntil || !zipsReleased) && !deadline.hasExpired())
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                HttpResponse response;
                response.contentType = "application/zip";
                std::lock_guard<std::mutex> lock(answersMutex);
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
            std::lock_guard<std::mutex> lock(answersMutex);
            perBuild["builds"][v->buildText().toStdString()] = {
                {"version", driver},
                {"revision", "1"},
                {"downloads",
                 {{"chromedriver", Json::array({{{"platform", "win64"}, {"url", url + "-win"}},
                                                {{"platform", "linux64"}, {"url", url}}})}}}};
        }
        // The per-milestone answer names this zip for milestone 131.
        void publishForMilestone(const std::string& driver, const std::string& url)
        {
            std::lock_guard<std::mutex> lock(answersMutex);
            perMilestone["milestones"]["131"] = {
                {"milestone", "131"},
                {"version", driver},
                {"downloads",
                 {{"chromedriver", Json::array({{{"platform", "linux64"}, {"url", url}}})}}}};
        }
    };

    StdoutCapture errors_{STDERR_FILENO};
    QTemporaryDir* home = nullptr;
    std::unique_ptr<StandIn> standIn;
    QString marker;

    QString cache() const { return home->filePath("cache"); }
    QString bin() const { return home->filePath("bin"); }
    QString entry(const std::string& browser = kBrowser) const
    {
        return QDir(cache()).filePath(QString::fromStdString(browser));
    }

    ResolverSettings settings(const std::string& browser)
    {
        ResolverSettings settings;
        settings.sources = standInSources(standIn->server.url(""));
        settings.cacheDirectory = cache();
        settings.searchDirectories = QStringList{bin()};
        settings.browserVersion = [browser](QString& problem) -> std::optional<Version> {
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

    // The stand-in publishes a good driver for the test's browser.
    void publishGoodDriver()
    {
        standIn->serveZip("/d.zip", driverZip(kDriver));
        standIn->publish(kDriver, standIn->server.url("/d.zip"));
    }

    void installDriver(const std::string& driverVersion)
    {
        writeProgram(QDir(bin()).filePath("chromedriver"), driverScript(driverVersion, marker));
    }

    // The driver is the one that was asked for, and it serves a session's driver.
    void verifyUsable(const QString& driver, const std::string& expectedVersion)
    {
        QString problem;
        const auto reported = driver_install::programVersion(driver, problem);
        QVERIFY2(reported, qPrintable(problem));
        QCOMPARE(reported->text(), QString::fromStdString(expectedVersion));
        std::unique_ptr<webdriver::DriverProcess> process;
        QVERIFY_NO_THROW(process = webdriver::DriverProcess::start(driver));
        QVERIFY(process->port() != 0);
        process->stop();
        QVERIFY(QFile::exists(marker));
        QFile::remove(marker);
    }

    // The cache holds the entry and nothing else, all of it its owner's alone.
    void verifyOwnerOnlyEntry(const std::string& browser = kBrowser)
    {
        const QString name = QString::fromStdString(browser);
        QCOMPARE(entriesBelow(cache()), QStringList({name, name + "/chromedriver"}));
        QCOMPARE(modeOf(cache()), 0700);
        QCOMPARE(modeOf(entry(browser)), 0700);
        QCOMPARE(modeOf(QDir(entry(browser)).filePath("chromedriver")), 0700);
    }

    // The failure's cause and message; "resolved" when there was none. Any other exception
    // fails the row, and its message then matches no reason.
    std::pair<Cause, std::string> failureOf(DriverResolver& resolver)
    {
        try {
            resolver.resolve();
        } catch (const DriverInstallError& error) {
            return {error.cause(), error.what()};
        } catch (const std::exception& error) {
            const std::string thrown = std::string("not a DriverInstallError: ") + error.what();
            QTest::qFail(thrown.c_str(), __FILE__, __LINE__);
            return {Cause::NoBrowser, thrown};
        }
        return {Cause::NoBrowser, "resolved"};
    }

private slots:
    void initTestCase() { qRegisterMetaType<Cause>(); }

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
        driver_install::setFetchObserver(nullptr);
        driver_install::replaceProcessResolverSettings(ResolverSettings());
        standIn.reset();
        delete home;
    }

    void installedDriverOfTheBrowsersMajorIsUsed()
    {
        installDriver("131.0.6778.33");
        DriverResolver resolver(settings(kBrowser));
        QString driver;
        QVERIFY_NO_THROW(driver = resolver.resolve());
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
            standIn->publishForMilestone(driver.toStdString(), url);
        }

        DriverResolver resolver(settings(browser.toStdString()));
        QString fetched;
        QVERIFY_NO_THROW(fetched = resolver.resolve());
        QCOMPARE(resolver.lastChoice(), DriverResolver::Choice::Fetched);
        QCOMPARE(fetched, QDir(cache()).filePath(browser + "/chromedriver"));
        verifyOwnerOnlyEntry(browser.toStdString());
        verifyUsable(fetched, driver.toStdString());

        const int requests = standIn->requests;
        DriverResolver again(settings(browser.toStdString()));
        QString cached;
        QVERIFY_NO_THROW(cached = again.resolve());
        QCOMPARE(cached, fetched);
        QCOMPARE(again.lastChoice(), DriverResolver::Choice::Cached);
        QCOMPARE(standIn->requests.load(), requests);
    }

    // After each Chrome update the new version's driver is fetched; the version before stays,
    // unchanged, and older ones go. What is no version's folder stays.
    void browserUpdatesKeepTheNewestTwoVersions()
    {
        QVERIFY(QDir().mkpath(QDir(cache()).filePath("notes")));
        const std::vector<std::pair<std::string, std::string>> updates = {
            {"130.0.6723.58", "130.0.6723.91"},
            {kBrowser, kDriver},
            {"132.0.6834.57", "132.0.6834.83"}};
        for (const auto& [browser, driver] : updates) {
            const std::string path = "/" + driver + ".zip";
            standIn->serveZip(path, driverZip(driver));
            standIn->publish(driver, standIn->server.url(path));
            DriverResolver resolver(settings(browser));
            QString fetched;
            QVERIFY_NO_THROW(fetched = resolver.resolve());
            QCOMPARE(resolver.lastChoice(), DriverResolver::Choice::Fetched);
            verifyUsable(fetched, driver);
        }
        const QString kept = QDir(entry()).filePath("chromedriver");
        QFile keptFile(kept);
        QVERIFY(keptFile.open(QIODevice::ReadOnly));
        QCOMPARE(keptFile.readAll(), driverScript(kDriver, marker));
        QCOMPARE(QDir(cache()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList({"131.0.6778.85", "132.0.6834.57", "notes"}));
    }

    // A version past the two kept stays while a driver runs from it, in this program or in
    // another copy; once none does, the next fetch removes it. The lock file beside a held entry
    // goes with its last holder.
    void heldEntryOutlivesPruning_data()
    {
        QTest::addColumn<QString>("holder");
        QTest::newRow("a driver of this program") << "this program";
        QTest::newRow("another copy of the program") << "another copy";
        QTest::newRow("a driver that has ended") << "none";
    }
    void heldEntryOutlivesPruning()
    {
        QFETCH(QString, holder);
        const std::string oldest = "130.0.6723.58";
        const std::string newest = "132.0.6834.57";
        const std::vector<std::pair<std::string, std::string>> updates = {
            {oldest, "130.0.6723.91"}, {kBrowser, kDriver}, {newest, "132.0.6834.83"}};
        for (const auto& [browser, driver] : updates) {
            const std::string path = "/" + driver + ".zip";
            standIn->serveZip(path, driverZip(driver));
            standIn->publish(driver, standIn->server.url(path));
        }
        for (const std::string& browser : {oldest, kBrowser})
            QVERIFY_NO_THROW(DriverResolver(settings(browser)).resolve());
        const QString held = QDir(entry(oldest)).filePath("chromedriver");

        std::unique_ptr<webdriver::DriverProcess> running;
        QProcess copy;
        if (holder == "another copy") {
            copy.start(RESOLVE_WITH_STAND_IN,
                       {QString::fromStdString(standIn->server.url("")), cache(), bin(),
                        QString::fromStdString(oldest), "hold"});
            QTRY_VERIFY_WITH_TIMEOUT(copy.canReadLine(), 10000);
            QCOMPARE(QString::fromLocal8Bit(copy.readLine()).trimmed(), held);
        } else {
            driver_install::replaceProcessResolverSettings(settings(oldest));
            QVERIFY_NO_THROW(running = webdriver::DriverProcess::start());
            QVERIFY(QFile::exists(marker));
            if (holder == "none")
                running.reset();
        }
        DriverResolver update(settings(newest));
        QVERIFY_NO_THROW(update.resolve());
        QCOMPARE(update.lastChoice(), DriverResolver::Choice::Fetched);
        const QString oldName = QString::fromStdString(oldest);
        const QStringList kept = {QString::fromStdString(kBrowser), QString::fromStdString(newest)};
        if (holder == "none") {
            QCOMPARE(entriesIn(cache()), kept);
            return;
        }
        QCOMPARE(entriesIn(cache()), QStringList({oldName, oldName + ".in-use"}) + kept);
        QCOMPARE(fileContent(held), driverScript("130.0.6723.91", marker));

        running.reset();
        copy.closeWriteChannel();
        QVERIFY(holder != "another copy" || copy.waitForFinished(10000));
        QCOMPARE(entriesIn(cache()), QStringList({oldName}) + kept);
    }

    // A link named like a version is pruned as a link: the folder it names, outside the cache,
    // stays whole.
    void pruningNeverFollowsALink()
    {
        QTemporaryDir outside;
        QVERIFY(outside.isValid());
        writeFile(outside.filePath("notes.txt"), "the user's own");
        writeProgram(outside.filePath("chromedriver"), driverScript("129.0.6668.100", marker));
        QVERIFY(QDir().mkpath(cache()));
        QVERIFY(QFile::link(outside.path(), QDir(cache()).filePath("129.0.6668.70")));
        const std::string newest = "132.0.6834.57";
        for (const auto& [browser, driver] : std::vector<std::pair<std::string, std::string>>{
                 {kBrowser, kDriver}, {newest, "132.0.6834.83"}}) {
            const std::string path = "/" + driver + ".zip";
            standIn->serveZip(path, driverZip(driver));
            standIn->publish(driver, standIn->server.url(path));
            DriverResolver resolver(settings(browser));
            QVERIFY_NO_THROW(resolver.resolve());
            QCOMPARE(resolver.lastChoice(), DriverResolver::Choice::Fetched);
        }
        QCOMPARE(entriesIn(cache()),
                 QStringList({QString::fromStdString(kBrowser), QString::fromStdString(newest)}));
        QCOMPARE(entriesIn(outside.path()), QStringList({"chromedriver", "notes.txt"}));
        QCOMPARE(fileContent(outside.filePath("notes.txt")), QByteArray("the user's own"));
    }

    // A driver replaced at its path during a run is asked again, not known by its path: one of
    // another major, of the same size, put where the chosen one was is passed over.
    void replacedDriverIsAskedAgain_data()
    {
        QTest::addColumn<bool>("moved");  // moved into place, else written over
        QTest::newRow("written over") << false;
        QTest::newRow("moved into its place") << true;
    }
    void replacedDriverIsAskedAgain()
    {
        QFETCH(bool, moved);
        publishGoodDriver();
        installDriver("131.0.6778.33");
        const QString installed = QDir(bin()).filePath("chromedriver");
        DriverResolver first(settings(kBrowser));
        QString chosen;
        QVERIFY_NO_THROW(chosen = first.resolve());
        QCOMPARE(chosen, installed);
        QCOMPARE(first.lastChoice(), DriverResolver::Choice::Installed);

        const QByteArray replacement = driverScript("130.0.6723.91", marker);
        QCOMPARE(replacement.size(), fileContent(installed).size());
        if (moved) {
            const QString beside = home->filePath("update/chromedriver");
            writeProgram(beside, replacement);
            QVERIFY(QFile::remove(installed));
            QVERIFY(QFile::rename(beside, installed));
        } else {
            writeFile(installed, replacement);
        }
        DriverResolver second(settings(kBrowser));
        QVERIFY_NO_THROW(chosen = second.resolve());
        QCOMPARE(chosen, QDir(entry()).filePath("chromedriver"));
        QCOMPARE(second.lastChoice(), DriverResolver::Choice::Fetched);
        QString problem;
        const auto asked = driver_install::programVersion(installed, problem);
        QVERIFY2(asked, qPrintable(problem));
        QCOMPARE(asked->text(), QStringLiteral("130.0.6723.91"));
    }

    void failedFetchInstallsAndRunsNothing_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<Cause>("cause");
        QTest::addColumn<QString>("reason");
        const auto row = [](const char* name, Fault fault, Cause cause, const char* reason) {
            QTest::newRow(name) << fault << cause << QString::fromUtf8(reason);
        };
        const auto otherHost = [](DriverResolverTest& test) {
            return "http://localhost:" + std::to_string(test.standIn->server.port()) + "/d.zip";
        };
        row(
            "no browser", [](DriverResolverTest&, Fetch& fetch) { fetch.browser.clear(); },
            Cause::NoBrowser, "no Chrome found");
        row(
            "browser older than 86",
            [](DriverResolverTest&, Fetch& fetch) { fetch.browser = "85.0.4183.83"; },
            Cause::OldBrowser, "older than 86");
        row(
            "offline",
            [](DriverResolverTest&, Fetch& fetch) {
                fetch.settings.sources =
                    standInSources("http://127.0.0.1:" + std::to_string(closedPort()));
            },
            Cause::ReleaseNotFound, "offline");
        row(
            "plain HTTP where HTTPS is due",
            [](DriverResolverTest&, Fetch& fetch) {
                fetch.settings.sources.plainHttpAllowed = false;
            },
            Cause::ReleaseNotFound, "not HTTPS");
        row(
            "not published", [](DriverResolverTest&, Fetch& fetch) { fetch.publishedUrl.clear(); },
            Cause::ReleaseNotFound, "no driver for linux64 is published");
        row(
            "corrupt zip",
            [](DriverResolverTest&, Fetch& fetch) {
                fetch.zip = "PK\3\4 this is not really a zip";
            },
            Cause::DriverUnusable, "not a zip");
        row(
            "entries climbing out",
            [](DriverResolverTest& test, Fetch& fetch) {
                const QByteArray driver = driverScript(kDriver, test.marker);
                fetch.zip = zipHolding(test.home->path(),
                                       {{"../chromedriver", driver},
                                        {"chromedriver-linux64/../../chromedriver", driver},
                                        {"/tmp/chromedriver", driver}});
            },
            Cause::DriverUnusable, "the zip holds no chromedriver-linux64/chromedriver");
        row(
            "driver of another version",
            [](DriverResolverTest& test, Fetch& fetch) {
                fetch.zip = test.driverZip("130.0.6723.91");
            },
            Cause::DriverUnusable, "driver version 130.0.6723.91 for browser 131.0.6778.85");
        row(
            "driver whose --version never answers",
            [](DriverResolverTest& test, Fetch& fetch) {
                fetch.zip =
                    zipHolding(test.home->path(),
                               {{"chromedriver-linux64/chromedriver", silentDriverScript()}});
            },
            Cause::DriverUnusable, "--version did not answer within 3 s");
        row(
            "zip on another host",
            [otherHost](DriverResolverTest& test, Fetch& fetch) {
                fetch.publishedUrl = otherHost(test);
            },
            Cause::DownloadFailed, "host localhost is not a download host");
        row(
            "redirect to another host",
            [otherHost](DriverResolverTest& test, Fetch& fetch) {
                test.standIn->redirect("/moved.zip", otherHost(test));
                fetch.publishedUrl = test.standIn->server.url("/moved.zip");
            },
            Cause::DownloadFailed, "host localhost is not a download host");
        row(
            "larger than the limit",
            [](DriverResolverTest&, Fetch& fetch) {
                fetch.settings.sources.sizeLimit = 4096;
                fetch.zip += std::string(8192, 'x');
            },
            Cause::DownloadFailed, "larger than 4096 bytes");
        row(
            "cancelled", [](DriverResolverTest&, Fetch& fetch) { fetch.cancelled = true; },
            Cause::Cancelled, "fetch cancelled");
    }
    void failedFetchInstallsAndRunsNothing()
    {
        QFETCH(Fault, fault);
        QFETCH(Cause, cause);
        QFETCH(QString, reason);
        Fetch fetch;
        fetch.settings = settings(kBrowser);
        fetch.zip = driverZip(kDriver);
        fetch.publishedUrl = standIn->server.url("/d.zip");
        fault(*this, fetch);
        fetch.settings.browserVersion = settings(fetch.browser).browserVersion;
        CancellingObserver cancelling;
        if (fetch.cancelled)
            driver_install::setFetchObserver(&cancelling);
        standIn->serveZip("/d.zip", fetch.zip);
        if (!fetch.publishedUrl.empty())
            standIn->publish(kDriver, fetch.publishedUrl);

        DriverResolver resolver(fetch.settings);
        QElapsedTimer took;
        took.start();
        const auto [failedCause, failure] = failureOf(resolver);
        QVERIFY2(QString::fromStdString(failure).contains(reason), failure.c_str());
        QCOMPARE(failedCause, cause);
        QVERIFY2(took.elapsed() < kProbeBoundMs, qPrintable(QString::number(took.elapsed())));
        QVERIFY2(entriesBelow(cache()).isEmpty(), qPrintable(entriesBelow(cache()).join(", ")));
        QVERIFY(!QFile::exists(marker));
        QVERIFY(!QFile::exists(home->filePath("chromedriver")));
        QVERIFY(!QFile::exists("/tmp/chromedriver"));
        QVERIFY(ownDescendantsNamed("sleep").empty());
    }

    // Whatever the version's folder holds, the resolver ends with a working entry that only its
    // owner can change, also under a umask that leaves new files open to everyone.
    void cacheHeals_data()
    {
        QTest::addColumn<QString>("holds");
        QTest::addColumn<DriverResolver::Choice>("choice");
        QTest::addColumn<int>("umask");
        const auto fetched = DriverResolver::Choice::Fetched;
        QTest::newRow("a zero-byte driver") << "zero bytes" << fetched << 022;
        QTest::newRow("a driver of another major") << "another major" << fetched << 022;
        QTest::newRow("an empty version folder") << "empty" << fetched << 022;
        QTest::newRow("a file for the version folder") << "file" << fetched << 022;
        QTest::newRow("the official zip unpacked by hand")
            << "unpacked" << DriverResolver::Choice::Cached << 022;
        QTest::newRow("the official zip of another major unpacked by hand")
            << "unpacked another major" << fetched << 022;
        QTest::newRow("a driver that everyone may change") << "open to all" << fetched << 022;
        QTest::newRow("nothing, under a world-writable umask") << "nothing" << fetched << 0;
        QTest::newRow("a zero-byte driver, under a world-writable umask")
            << "zero bytes" << fetched << 0;
    }
    void cacheHeals()
    {
        QFETCH(QString, holds);
        QFETCH(DriverResolver::Choice, choice);
        QFETCH(int, umask);
        publishGoodDriver();
        const mode_t before = ::umask(static_cast<mode_t>(umask));
        const QString folder = entry();
        const QString driver = QDir(folder).filePath("chromedriver");
        const QString unpacked = QDir(folder).filePath("chromedriver-linux64/chromedriver");
        QVERIFY(QDir().mkpath(folder));
        if (holds == "zero bytes")
            writeProgram(driver, QByteArray());
        else if (holds == "another major")
            writeProgram(driver, driverScript("130.0.6723.91", marker));
        else if (holds == "file") {
            QVERIFY(QDir(folder).removeRecursively());
            writeFile(folder, "not a folder");
        } else if (holds == "unpacked")
            writeProgram(unpacked, driverScript("131.0.6778.69", marker));
        else if (holds == "unpacked another major")
            writeProgram(unpacked, driverScript("130.0.6723.91", marker));
        else if (holds == "open to all") {
            writeProgram(driver, driverScript(kDriver, marker));
            QVERIFY(::chmod(QFile::encodeName(driver).constData(), 0777) == 0);
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
        } else if (holds == "nothing")
            QVERIFY(QDir(cache()).removeRecursively());

        DriverResolver resolver(settings(kBrowser));
        QString chosen;
        QVERIFY_NO_THROW(chosen = resolver.resolve());
        ::umask(before);
        QCOMPARE(resolver.lastChoice(), choice);
        if (choice == DriverResolver::Choice::Cached) {
            QCOMPARE(chosen, unpacked);
            QCOMPARE(standIn->requests.load(), 0);
            QCOMPARE(modeOf(folder), 0700);
            QCOMPARE(modeOf(QFileInfo(unpacked).path()), 0700);
            QCOMPARE(modeOf(unpacked), 0700);
            verifyUsable(chosen, "131.0.6778.69");
            return;
        }
        QCOMPARE(chosen, driver);
        verifyOwnerOnlyEntry();
        verifyUsable(chosen, kDriver);
    }

    // With no absolute XDG_CACHE_HOME the cache is below HOME; with no home folder there is none,
    // the cause says so, and nothing is written to the root.
    void cacheFolderOfTheUser_data()
    {
        QTest::addColumn<QByteArray>("xdgCacheHome");  // null: unset
        QTest::addColumn<QByteArray>("homeFolder");    // null: unset
        QTest::addColumn<QString>("expected");         // below the test's home; empty: none
        QTest::newRow("XDG_CACHE_HOME")
            << QByteArray("{home}/x") << QByteArray("{home}/h") << "x/zorvanti/chromedriver";
        QTest::newRow("XDG_CACHE_HOME unset")
            << QByteArray() << QByteArray("{home}/h") << "h/.cache/zorvanti/chromedriver";
        QTest::newRow("XDG_CACHE_HOME relative")
            << QByteArray("relative") << QByteArray("{home}/h") << "h/.cache/zorvanti/chromedriver";
        QTest::newRow("relative, and no HOME") << QByteArray("relative") << QByteArray() << "";
        QTest::newRow("unset, and HOME the root") << QByteArray() << QByteArray("/") << "";
    }
    void cacheFolderOfTheUser()
    {
        QFETCH(QByteArray, xdgCacheHome);
        QFETCH(QByteArray, homeFolder);
        QFETCH(QString, expected);
        const QByteArray path = QFile::encodeName(home->path());
        Environment xdg("XDG_CACHE_HOME", xdgCacheHome.isNull()
                                              ? QByteArray()
                                              : xdgCacheHome.replace("{home}", path));
        Environment homeVariable(
            "HOME", homeFolder.isNull() ? QByteArray() : homeFolder.replace("{home}", path));
        const bool rootHadCache = QFileInfo::exists("/.cache");
        QString problem;
        const QString found = driver_install::driverCacheDirectory(problem);
        if (!expected.isEmpty()) {
            QCOMPARE(found, home->filePath(expected));
            return;
        }
        QVERIFY(found.isEmpty());
        QVERIFY2(problem.startsWith("no folder to keep fetched drivers in"), qPrintable(problem));
        publishGoodDriver();
        ResolverSettings chosen = settings(kBrowser);
        chosen.cacheDirectory = driver_install::driverCacheDirectory();
        DriverResolver resolver(chosen);
        const auto [cause, failure] = failureOf(resolver);
        QCOMPARE(cause, Cause::CacheUnusable);
        QVERIFY2(QString::fromStdString(failure).contains(problem), failure.c_str());
        QCOMPARE(standIn->requests.load(), 0);
        QCOMPARE(QFileInfo::exists("/.cache"), rootHadCache);
    }

    // Programs on the search path that do not answer as a driver should: each is asked once in
    // the run, within the limit, with bounded output, and nothing of it stays running; the next
    // driver is taken, and the cause line says why the first was passed over.
    void badProgramsArePassedOverWithinTheirLimit_data()
    {
        QTest::addColumn<QByteArray>("script");  // after a line that counts each run
        QTest::addColumn<QString>("why");
        QTest::newRow("hangs") << QByteArray("exec sleep 600\n") << "did not answer within 3 s";
        QTest::newRow("prints without end")
            << QByteArray("exec cat /dev/zero\n") << "--version printed no version";
        QTest::newRow("its child hangs")
            << QByteArray("sleep 600 &\nwait\n") << "did not answer within 3 s";
        QTest::newRow("its child holds its output")
            << QByteArray("sleep 600 &\nexit 0\n") << "--version printed no version";
        QTest::newRow("prints no version") << QByteArray("echo ChromeDriver\n")
                                           << "--version printed no version: \"ChromeDriver\"";
        QTest::newRow("cannot run") << QByteArray() << "cannot run";
    }
    void badProgramsArePassedOverWithinTheirLimit()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, why);
        Environment temporary("TMPDIR", QFile::encodeName(home->filePath("tmp")));
        QVERIFY(QDir().mkpath(home->filePath("tmp")));
        const QString runs = home->filePath("runs");
        const QString bad = home->filePath("bad/chromedriver");
        writeProgram(bad, script.isEmpty() ? QByteArray()
                                           : "#!/bin/sh\necho run >> '" + QFile::encodeName(runs)
                                                 + "'\n" + script);
        installDriver("131.0.6778.33");
        ResolverSettings chosen = settings(kBrowser);
        chosen.searchDirectories = QStringList{home->filePath("bad"), bin()};
        const long memoryBefore = peakMemoryKilobytes();
        const int errorsBefore = errors_.text().size();

        QElapsedTimer took;
        took.start();
        QString driver;
        QVERIFY_NO_THROW(driver = DriverResolver(chosen).resolve());
        QCOMPARE(driver, QDir(bin()).filePath("chromedriver"));
        QVERIFY2(took.elapsed() < kProbeBoundMs, qPrintable(QString::number(took.elapsed())));
        QVERIFY(ownDescendantsNamed("sleep").empty() && ownDescendantsNamed("cat").empty());
        QVERIFY(entriesIn(home->filePath("tmp")).isEmpty());
        const long grownMiB = (peakMemoryKilobytes() - memoryBefore) / 1024;
        QVERIFY2(grownMiB < 64, qPrintable(QString::number(grownMiB)));
        const QString line =
            "a chromedriver was passed over: "
            + (why.startsWith("cannot") ? "cannot run " + bad : bad + " --version");
        QTRY_VERIFY2(errors_.text().mid(errorsBefore).contains(line),
                     qPrintable(errors_.text().mid(errorsBefore)));
        QVERIFY2(errors_.text().mid(errorsBefore).contains(why),
                 qPrintable(errors_.text().mid(errorsBefore)));

        // Not asked again in this run, nor named again.
        took.restart();
        QVERIFY_NO_THROW(driver = DriverResolver(chosen).resolve());
        QCOMPARE(driver, QDir(bin()).filePath("chromedriver"));
        QVERIFY(took.elapsed() < 1000);
        QCOMPARE(linesIn(runs), script.isEmpty() ? 0 : 1);
        QCOMPARE(errors_.text().mid(errorsBefore).count(line), 1);
    }

    // Staging sits in the cache, never in the temporary directory: the checked driver is moved
    // into place in one step also when that directory is on another file system.
    void temporaryDirectoryOnAnotherFileSystem()
    {
        struct stat shm {
        }, cacheFolder{};
        QVERIFY(QDir().mkpath(cache()));
        if (::stat("/dev/shm", &shm) != 0
            || ::stat(QFile::encodeName(cache()).constData(), &cacheFolder) != 0
            || shm.st_dev == cacheFolder.st_dev)
            QSKIP("no /dev/shm on a file system of its own");
        QTemporaryDir temporary("/dev/shm/zorvanti-test-XXXXXX");
        QVERIFY(temporary.isValid());
        Environment variable("TMPDIR", QFile::encodeName(temporary.path()));
        publishGoodDriver();
        DriverResolver resolver(settings(kBrowser));
        const auto [cause, failure] = failureOf(resolver);
        QCOMPARE(failure, std::string("resolved"));
        QCOMPARE(resolver.lastChoice(), DriverResolver::Choice::Fetched);
        verifyOwnerOnlyEntry();
        QVERIFY(entriesIn(temporary.path()).isEmpty());
    }

    // What a fetch cut short left is removed by the next resolve of a run; the folder of a fetch
    // still under way, held by its lock, is left to it.
    void leftoverFetchesAreRemoved()
    {
        QVERIFY(QDir().mkpath(QDir(cache()).filePath(".fetch-cutshort/entry")));
        writeFile(QDir(cache()).filePath(".fetch-cutshort/driver.zip"), "PK");
        QVERIFY(QDir().mkpath(QDir(cache()).filePath(".fetch-underway")));
        QLockFile underWay(QDir(cache()).filePath(".fetch-underway.lock"));
        QVERIFY(underWay.tryLock(0));
        installDriver("131.0.6778.33");
        QVERIFY_NO_THROW(DriverResolver(settings(kBrowser)).resolve());
        QCOMPARE(entriesIn(cache()), QStringList({".fetch-underway", ".fetch-underway.lock"}));
    }

    // Two programs fetching at once: both get the one good copy.
    void twoProgramsFetchingAtOnceEndWithOneGoodCopy()
    {
        publishGoodDriver();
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
        verifyOwnerOnlyEntry();
        verifyUsable(first, kDriver);
    }

    // Resolves on three threads of one program at once share one fetch, and its cancel.
    void sessionsStartingAtOnceShareOneFetch_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("fetched") << false;
        QTest::newRow("cancelled") << true;
    }
    void sessionsStartingAtOnceShareOneFetch()
    {
        QFETCH(bool, cancel);
        publishGoodDriver();
        // The first to come leads; the others join it while it waits for its answer.
        standIn->answerDelayMs = 200;
        standIn->zipsReleased = false;
        CountingObserver counting;
        driver_install::setFetchObserver(&counting);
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
        QTRY_COMPARE(standIn->zipWaiters.load(), 1);
        if (cancel)
            counting.last->cancelled = true;
        else
            standIn->zipsReleased = true;
        for (std::thread& thread : starting)
            thread.join();
        standIn->zipsReleased = true;
        QCOMPARE(counting.fetches.load(), 1);
        QCOMPARE(standIn->zipWaiters.load(), 1);
        for (std::size_t i = 0; i < drivers.size(); ++i) {
            if (cancel) {
                QVERIFY2(QString::fromStdString(failures[i]).contains("fetch cancelled"),
                         failures[i].c_str());
                continue;
            }
            QVERIFY2(failures[i].empty(), failures[i].c_str());
            QCOMPARE(drivers[i], QDir(entry()).filePath("chromedriver"));
        }
        if (cancel)
            QVERIFY2(entriesBelow(cache()).isEmpty(), qPrintable(entriesBelow(cache()).join(", ")));
        else
            verifyUsable(drivers.front(), kDriver);
    }

    // The browser that counts is the one the chosen driver starts: Debian's chromedriver starts
    // Chromium, a driver of Chrome for Testing looks for Google Chrome first.
    void browserOfTheDriver_data()
    {
        QTest::addColumn<bool>("chromium");      // Debian's Chromium is on PATH
        QTest::addColumn<bool>("debianDriver");  // Debian's chromedriver is installed
        QTest::addColumn<DriverResolver::Choice>("choice");
        QTest::newRow("Google Chrome only") << false << false << DriverResolver::Choice::Fetched;
        QTest::newRow("Google Chrome and Chromium")
            << true << false << DriverResolver::Choice::Fetched;
        QTest::newRow("Google Chrome, Chromium and Debian's driver")
            << true << true << DriverResolver::Choice::Installed;
    }
    void browserOfTheDriver()
    {
        QFETCH(bool, chromium);
        QFETCH(bool, debianDriver);
        QFETCH(DriverResolver::Choice, choice);
        const QString browsers = home->filePath("browsers");
        writeProgram(
            QDir(browsers).filePath("google-chrome"),
            "#!/bin/sh\necho 'Google Chrome " + QByteArray::fromStdString(kBrowser) + " '\n");
        publishGoodDriver();
        ResolverSettings chosen = settings(kBrowser);
        chosen.browserVersion = nullptr;  // as found on this system
        if (debianDriver)
            chosen.searchDirectories = QStringList{"/usr/bin"};
        DriverResolver resolver(chosen);
        QString driver;
        {
            Environment path("PATH", QFile::encodeName(browsers) + (chromium ? ":/usr/bin" : ""));
            QVERIFY_NO_THROW(driver = resolver.resolve());
        }
        QCOMPARE(resolver.lastChoice(), choice);
        if (choice == DriverResolver::Choice::Installed) {
            QCOMPARE(driver, QStringLiteral("/usr/bin/chromedriver"));
            QCOMPARE(standIn->requests.load(), 0);
            return;
        }
        QCOMPARE(driver, QDir(entry()).filePath("chromedriver"));
        verifyUsable(driver, kDriver);
    }

    void causeNamesTheBrowserFound()
    {
        const QString browsers = home->filePath("browsers");
        writeProgram(QDir(browsers).filePath("google-chrome"),
                     "#!/bin/sh\necho 'Google Chrome 131.0.6778.85 '\n");
        Environment path("PATH", QFile::encodeName(browsers));
        ResolverSettings chosen = settings(kBrowser);
        chosen.browserVersion = nullptr;
        DriverResolver resolver(chosen);
        const auto [cause, failure] = failureOf(resolver);
        QCOMPARE(cause, Cause::ReleaseNotFound);
        const QString expected = "no chromedriver for Chrome 131.0.6778.85 (Google Chrome at "
                                 + QDir(browsers).filePath("google-chrome") + ")";
        QVERIFY2(QString::fromStdString(failure).startsWith(expected), failure.c_str());
    }
};

ZORVANTI_TEST_MAIN(DriverResolverTest)
#include "test_driver_resolver.moc"
