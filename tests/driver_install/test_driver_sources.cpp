// SPDX-License-Identifier: GPL-3.0-or-later
// Where a driver is fetched from: the built-in sources (Google's store and its mainland mirror)
// with their own names led to stand-ins on 127.0.0.1 over HTTPS, raced request by request; the
// proxy; the server's certificate; the status, redirect and size bounds of every answer.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <sys/resource.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include "driver_install/browser_install.h"
#include "driver_install/driver_resolver.h"
#include "driver_install/driver_sources.h"
#include "driver_install/driver_zip.h"
#include "driver_install/release_answer.h"
#include "tests/support/answer_shapes.h"
#include "tests/support/directory_entries.h"
#include "tests/support/driver_stores.h"
#include "tests/support/no_throw.h"
#include "tests/support/stand_in_sources.h"
#include "tests/support/test_main.h"
#include "tests/support/test_proxy.h"
#include "tests/support/zip_maker.h"

using driver_install::DriverInstallError;
using driver_install::DriverSources;
using driver_install::FetchProgress;
using driver_install::Release;
using driver_install::Version;
using Store = StandInDriverStores::Store;
using Behaviour = StandInDriverStores::Behaviour;
using Cause = DriverInstallError::Cause;

Q_DECLARE_METATYPE(Behaviour)
Q_DECLARE_METATYPE(Cause)

namespace {

const std::string kDriver = "131.0.6778.108";
const std::string kBrowser = "131.0.6778.85";

Version version(const std::string& text)
{
    return *driver_install::versionIn(QString::fromStdString(text));
}

// What a fetch of the browser's driver came to: the zip and where it came from, or why there is
// none and which kind of reason that is.
struct Fetched {
    std::string failure;
    std::optional<Cause> cause;
    Release release;
    QByteArray zip;
    std::string zipUrl;
    qint64 milliseconds = 0;
};

Fetched fetch(const DriverSources& sources, const std::string& browser, const QString& zipPath)
{
    Fetched fetched;
    FetchProgress progress;
    QElapsedTimer clock;
    clock.start();
    try {
        fetched.release = driver_install::findRelease(sources, version(browser), progress);
        fetched.zipUrl =
            driver_install::downloadRelease(fetched.release, sources, zipPath, progress)
                .toStdString();
        QFile zip(zipPath);
        zip.open(QIODevice::ReadOnly);
        fetched.zip = zip.readAll();
    } catch (const DriverInstallError& error) {
        fetched.failure = error.what();
        fetched.cause = error.cause();
    } catch (const std::exception& error) {
        fetched.failure = error.what();
    }
    fetched.milliseconds = clock.elapsed();
    QFile::remove(zipPath);
    return fetched;
}

bool askedAny(const std::vector<std::string>& requests, const std::string& what)
{
    for (const std::string& request : requests) {
        if (request.find(what) != std::string::npos)
            return true;
    }
    return false;
}

// Sets an environment variable for the test's span.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const QByteArray& value) : name_(name)
    {
        qputenv(name_, value);
    }
    ~ScopedVariable() { qunsetenv(name_); }

private:
    const char* name_;
};

// Bytes that do not compress, so that a zip holding them is as long as they are.
QByteArray noise(int size)
{
    QByteArray bytes(size, '\0');
    QRandomGenerator random(7);
    for (char& byte : bytes)
        byte = static_cast<char>(random.generate());
    return bytes;
}

double threadCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    const auto seconds = [](const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Serves `answer` at `path` in pieces, with its length.
void serveInPieces(TestHttpServer& server, const std::string& path,
                   std::shared_ptr<const std::string> answer)
{
    server.route(path, [answer](const HttpRequest&) {
        HttpResponse response;
        response.contentType = "application/json";
        response.streamLength = answer->size();
        response.stream = [answer](std::size_t sent) { return answer->substr(sent, 256 * 1024); };
        return response;
    });
}

// A driver that only says its version; the zips here are never run.
QByteArray driverProgram(const std::string& driver)
{
    return QByteArray::fromStdString("#!/bin/sh\necho 'ChromeDriver " + driver
                                     + " (0123abcd-refs/branch-heads/1@{#1})'\n");
}

}  // namespace

class DriverSourcesTest : public QObject {
    Q_OBJECT

    // trusted/: the test's CA and certificate; stranger/: another CA's; elsewhere/: for other
    // names.
    QTemporaryDir certificates;
    QTemporaryDir* home = nullptr;
    std::string zip;

    QString trusted() const { return certificates.filePath("trusted"); }
    std::string trustedCa() const { return (trusted() + "/ca.pem").toStdString(); }
    QString zipPath() const { return home->filePath("driver.zip"); }

private slots:
    void initTestCase()
    {
        QVERIFY(certificates.isValid());
        QStringList names;
        for (const driver_install::DriverSource& source : DriverSources::official().inOrder) {
            for (const QString& host : hostsOf(source))
                names << host;
        }
        makeTestCertificates(trusted(), names);
        makeTestCertificates(certificates.filePath("stranger"), names);
        makeTestCertificates(certificates.filePath("elsewhere"), {"elsewhere.example"});
        for (const char* name :
             {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            qunsetenv(name);
    }
    void init()
    {
        home = new QTemporaryDir;
        QVERIFY(home->isValid());
        zip = zipHolding(home->path(),
                         {{"chromedriver-linux64/chromedriver", driverProgram(kDriver)}});
    }
    void cleanup() { delete home; }

    // Each request starts at the first source and, while that stays silent or once it failed,
    // at the next one beside it.
    void firstGoodAnswerTaken_data()
    {
        QTest::addColumn<Behaviour>("google");
        QTest::addColumn<Behaviour>("mirror");
        QTest::addColumn<int>("servedBy");       // the store the zip came from, -1: none
        QTest::addColumn<int>("withinSeconds");  // the fetch's bound
        QTest::addColumn<QStringList>("causes");
        QTest::newRow("Google answers") << Behaviour::Answers << Behaviour::Answers
                                        << int(StandInDriverStores::Google) << 2 << QStringList();
        QTest::newRow("Google silent, the mirror answers")
            << Behaviour::Silent << Behaviour::Answers << int(StandInDriverStores::Mirror) << 4
            << QStringList();
        QTest::newRow("Google forbids, the mirror answers")
            << Behaviour::Forbidden << Behaviour::Answers << int(StandInDriverStores::Mirror) << 2
            << QStringList();
        QTest::newRow("Google answers a portal page, the mirror answers")
            << Behaviour::Portal << Behaviour::Answers << int(StandInDriverStores::Mirror) << 2
            << QStringList();
        QTest::newRow("Google's answers cut off, the mirror answers")
            << Behaviour::CutEarly << Behaviour::Answers << int(StandInDriverStores::Mirror) << 2
            << QStringList();
        QTest::newRow("both answer portal pages")
            << Behaviour::Portal << Behaviour::Portal << -1 << 2
            << QStringList{
                   "https://googlechromelabs.github.io/chrome-for-testing/"
                   "latest-patch-versions-per-build-with-downloads.json: the answer is not JSON",
                   "https://registry.npmmirror.com/-/binary/chrome-for-testing/"
                   "latest-patch-versions-per-build-with-downloads.json: the answer is not JSON",
                   "latest-versions-per-milestone-with-downloads.json: the answer is not JSON"};
        QTest::newRow("both fail")
            << Behaviour::Forbidden << Behaviour::Missing << -1 << 2
            << QStringList{
                   "https://googlechromelabs.github.io/chrome-for-testing/"
                   "latest-patch-versions-per-build-with-downloads.json: HTTP status 403",
                   "https://registry.npmmirror.com/-/binary/chrome-for-testing/"
                   "latest-patch-versions-per-build-with-downloads.json: HTTP status 404",
                   "latest-versions-per-milestone-with-downloads.json: HTTP status 404"};
    }
    void firstGoodAnswerTaken()
    {
        QFETCH(Behaviour, google);
        QFETCH(Behaviour, mirror);
        QFETCH(int, servedBy);
        QFETCH(int, withinSeconds);
        QFETCH(QStringList, causes);
        StandInDriverStores stores(trusted(), kDriver, zip);
        stores.setBehaviour(StandInDriverStores::Google, google);
        stores.setBehaviour(StandInDriverStores::Mirror, mirror);
        const Fetched fetched = fetch(stores.sources(trustedCa()), kBrowser, zipPath());
        QVERIFY2(fetched.milliseconds < withinSeconds * 1000,
                 qPrintable(QString::number(fetched.milliseconds)));
        if (servedBy < 0) {
            for (const QString& cause : causes)
                QVERIFY2(QString::fromStdString(fetched.failure).contains(cause),
                         fetched.failure.c_str());
            QCOMPARE(fetched.cause, std::optional<Cause>(Cause::ReleaseNotFound));
            QVERIFY(!QFile::exists(zipPath()));
            return;
        }
        QVERIFY2(fetched.failure.empty(), fetched.failure.c_str());
        QCOMPARE(fetched.zip.toStdString(), zip);
        QCOMPARE(fetched.release.driver.text(), QString::fromStdString(kDriver));
        const auto store = static_cast<Store>(servedBy);
        const std::string zipHost =
            store == StandInDriverStores::Google ? "storage.googleapis.com" : "cdn.npmmirror.com";
        QVERIFY(askedAny(stores.requests(store), zipHost + " " + stores.zipPath(store)));
        QCOMPARE(fetched.zipUrl, "https://" + zipHost + stores.zipPath(store));
        const Store other = store == StandInDriverStores::Google ? StandInDriverStores::Mirror
                                                                 : StandInDriverStores::Google;
        QVERIFY(!askedAny(stores.requests(other), stores.zipPath(other)));
    }

    // The source that answered is asked first for the rest of the run.
    void answeringSourceAskedFirstFromThenOn()
    {
        StandInDriverStores stores(trusted(), kDriver, zip);
        stores.setBehaviour(StandInDriverStores::Google, Behaviour::Silent);
        const DriverSources sources = stores.sources(trustedCa());
        QVERIFY(fetch(sources, kBrowser, zipPath()).failure.empty());
        const std::size_t askedOfGoogle = stores.requests(StandInDriverStores::Google).size();
        const DriverSources copy = sources;
        const Fetched again = fetch(copy, kBrowser, zipPath());
        QVERIFY2(again.failure.empty(), again.failure.c_str());
        QVERIFY2(again.milliseconds < 1000, qPrintable(QString::number(again.milliseconds)));
        QCOMPARE(stores.requests(StandInDriverStores::Google).size(), askedOfGoogle);
    }

    // The built-in hosts, answers and zips from names of their own, for every road of a fetch.
    void builtInHostsServeEveryRoad_data()
    {
        QTest::addColumn<Behaviour>("google");
        QTest::addColumn<QString>("driver");
        QTest::addColumn<bool>("perBuild");
        QTest::addColumn<QString>("zipAsked");  // "host path" of the zip's request
        const QString cft = "/131.0.6778.%1/linux64/chromedriver-linux64.zip";
        const QString legacy = "/110.0.5481.77/chromedriver_linux64.zip";
        QTest::newRow("Google, per build")
            << Behaviour::Answers << "131.0.6778.108" << true
            << "storage.googleapis.com /chrome-for-testing-public" + cft.arg(108);
        QTest::newRow("Google, per milestone")
            << Behaviour::Answers << "131.0.6778.264" << false
            << "storage.googleapis.com /chrome-for-testing-public" + cft.arg(264);
        QTest::newRow("Google, before Chrome for Testing")
            << Behaviour::Answers << "110.0.5481.77" << true
            << "chromedriver.storage.googleapis.com " + legacy;
        QTest::newRow("the mirror, per build")
            << Behaviour::Forbidden << "131.0.6778.108" << true
            << "cdn.npmmirror.com /binaries/chrome-for-testing" + cft.arg(108);
        QTest::newRow("the mirror, per milestone")
            << Behaviour::Forbidden << "131.0.6778.264" << false
            << "cdn.npmmirror.com /binaries/chrome-for-testing" + cft.arg(264);
        QTest::newRow("the mirror, before Chrome for Testing")
            << Behaviour::Forbidden << "110.0.5481.77" << true
            << "registry.npmmirror.com /-/binary/chromedriver" + legacy;
        QTest::newRow("the mirror past Google's portal page, before Chrome for Testing")
            << Behaviour::Portal << "110.0.5481.77" << true
            << "registry.npmmirror.com /-/binary/chromedriver" + legacy;
    }
    void builtInHostsServeEveryRoad()
    {
        QFETCH(Behaviour, google);
        QFETCH(QString, driver);
        QFETCH(bool, perBuild);
        QFETCH(QString, zipAsked);
        StandInDriverStores stores(trusted(), driver.toStdString(), zip, perBuild);
        stores.setBehaviour(StandInDriverStores::Google, google);
        const std::string browser = driver.section('.', 0, 2).toStdString() + ".1";
        const Fetched fetched = fetch(stores.sources(trustedCa()), browser, zipPath());
        QVERIFY2(fetched.failure.empty(), fetched.failure.c_str());
        QCOMPARE(fetched.zip.toStdString(), zip);
        QCOMPARE(fetched.release.driver.text(), driver);
        const Store serving = google == Behaviour::Answers ? StandInDriverStores::Google
                                                           : StandInDriverStores::Mirror;
        const std::vector<std::string> asked = stores.requests(serving);
        QCOMPARE(QString::fromStdString(asked.back()), zipAsked);
        if (serving == StandInDriverStores::Google)
            QVERIFY(stores.requests(StandInDriverStores::Mirror).empty());
    }

    void proxyCarriesEveryRequest_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("exempt");  // no_proxy
        QTest::addColumn<bool>("throughProxy");
        QTest::newRow("HTTPS_PROXY") << QByteArray("HTTPS_PROXY") << QByteArray() << true;
        QTest::newRow("https_proxy") << QByteArray("https_proxy") << QByteArray() << true;
        QTest::newRow("no_proxy names the hosts")
            << QByteArray("https_proxy") << QByteArray("googlechromelabs.github.io,.googleapis.com")
            << false;
    }
    void proxyCarriesEveryRequest()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, exempt);
        QFETCH(bool, throughProxy);
        StandInDriverStores stores(trusted(), kDriver, zip);
        TestProxy proxy;
        ScopedVariable proxyVariable(variable.constData(), QByteArray::fromStdString(proxy.url()));
        ScopedVariable exemptions("no_proxy", exempt);
        const Fetched fetched = fetch(stores.sources(trustedCa()), kBrowser, zipPath());
        QVERIFY2(fetched.failure.empty(), fetched.failure.c_str());
        // Under load Google's stand-in may be passed over for the mirror: count both stores'.
        const std::size_t requests = stores.requests(StandInDriverStores::Google).size()
                                     + stores.requests(StandInDriverStores::Mirror).size();
        QVERIFY(requests >= 2);  // the answer per build, the zip
        if (throughProxy)
            QVERIFY(proxy.tunnels().size() >= requests);
        else
            QCOMPARE(proxy.tunnels().size(), std::size_t(0));
    }

    // The cause line says which proxy every failed request went through.
    void causeNamesTheProxy()
    {
        StandInDriverStores stores(trusted(), kDriver, zip);
        stores.setBehaviour(StandInDriverStores::Google, Behaviour::Forbidden);
        stores.setBehaviour(StandInDriverStores::Mirror, Behaviour::Forbidden);
        TestProxy proxy;
        ScopedVariable proxyVariable("HTTPS_PROXY", QByteArray::fromStdString(proxy.url()));
        const Fetched fetched = fetch(stores.sources(trustedCa()), kBrowser, zipPath());
        const QString expected = QString::fromStdString(
            "https://registry.npmmirror.com/-/binary/chrome-for-testing/"
            "latest-patch-versions-per-build-with-downloads.json through proxy "
            + proxy.url() + ": HTTP status 403");
        QVERIFY2(QString::fromStdString(fetched.failure).contains(expected),
                 fetched.failure.c_str());
    }

    // A proxy given with a user name and password is given them, and the cause line names it
    // as scheme://host:port alone.
    void proxyCredentialsNeverShown_data()
    {
        QTest::addColumn<QString>("proxy");  // {port}: the stand-in proxy's
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QByteArray>("credentials");  // as the proxy is given them
        QTest::newRow("user and password")
            << "http://zorvanti:s3cret-word@127.0.0.1:{port}"
            << "http://127.0.0.1:{port}" << QByteArray("zorvanti:s3cret-word");
        QTest::newRow("without a scheme")
            << "zorvanti:s3cret-word@127.0.0.1:{port}"
            << "http://127.0.0.1:{port}" << QByteArray("zorvanti:s3cret-word");
        QTest::newRow("an escaped password, a scheme in capitals")
            << "HTTP://zorvanti:s3cret%40word@127.0.0.1:{port}/"
            << "http://127.0.0.1:{port}" << QByteArray("zorvanti:s3cret@word");
    }
    void proxyCredentialsNeverShown()
    {
        QFETCH(QString, proxy);
        QFETCH(QString, shown);
        QFETCH(QByteArray, credentials);
        StandInDriverStores stores(trusted(), kDriver, zip);
        stores.setBehaviour(StandInDriverStores::Google, Behaviour::Forbidden);
        stores.setBehaviour(StandInDriverStores::Mirror, Behaviour::Forbidden);
        TestProxy stand;
        const QString port = QString::number(stand.port());
        ScopedVariable proxyVariable("HTTPS_PROXY", proxy.replace("{port}", port).toUtf8());
        const Fetched fetched = fetch(stores.sources(trustedCa()), kBrowser, zipPath());
        const QString failure = QString::fromStdString(fetched.failure);
        QVERIFY2(failure.contains("through proxy " + shown.replace("{port}", port)
                                  + ": HTTP status 403"),
                 qPrintable(failure));
        QVERIFY2(!failure.contains("s3cret") && !failure.contains("zorvanti"), qPrintable(failure));
        const std::vector<std::string> given = stand.authorizations();
        QVERIFY(!given.empty());
        for (const std::string& authorization : given)
            QCOMPARE(QByteArray::fromStdString(authorization), "Basic " + credentials.toBase64());
    }

    // Nothing of a server whose certificate is not trusted for its name is unpacked or run.
    void serverCertificateChecked_data()
    {
        QTest::addColumn<QString>("shown");    // the certificates the stand-ins show
        QTest::addColumn<QString>("trust");    // whose CA is trusted besides the system's
        QTest::addColumn<QString>("refusal");  // empty: accepted
        QTest::newRow("from a CA the test trusts") << "trusted"
                                                   << "trusted"
                                                   << "";
        QTest::newRow("in no store") << "stranger"
                                     << "trusted"
                                     << "SSL certificate problem";
        QTest::newRow("the system's store only") << "trusted"
                                                 << ""
                                                 << "SSL certificate problem";
        QTest::newRow("made out to other names") << "elsewhere"
                                                 << "elsewhere"
                                                 << "subject name";
    }
    void serverCertificateChecked()
    {
        QFETCH(QString, shown);
        QFETCH(QString, trust);
        QFETCH(QString, refusal);
        StandInDriverStores stores(certificates.filePath(shown), kDriver, zip);
        driver_install::ResolverSettings settings;
        settings.sources = stores.sources(
            trust.isEmpty() ? std::string()
                            : certificates.filePath(trust + "/ca.pem").toStdString());
        settings.cacheDirectory = home->filePath("cache");
        settings.searchDirectories = QStringList{home->filePath("bin")};
        settings.browserVersion = [](QString&) {
            return driver_install::versionIn(QString::fromStdString(kBrowser));
        };
        std::string failure;
        QString driver;
        try {
            driver = driver_install::DriverResolver(settings).resolve();
        } catch (const std::exception& error) {
            failure = error.what();
        }
        if (refusal.isEmpty()) {
            QVERIFY2(failure.empty(), failure.c_str());
            QCOMPARE(driver,
                     home->filePath("cache/" + QString::fromStdString(kBrowser) + "/chromedriver"));
            return;
        }
        QVERIFY2(QString::fromStdString(failure).contains(refusal), failure.c_str());
        QVERIFY2(entriesBelow(home->filePath("cache")).isEmpty(),
                 qPrintable(entriesBelow(home->filePath("cache")).join(", ")));
        // No request reached a stand-in, so nothing came back from one.
        for (Store store : {StandInDriverStores::Google, StandInDriverStores::Mirror})
            QVERIFY(stores.requests(store).empty());
    }

    // No driver is published for the browser: the cause names the answers that were read.
    void notPublishedNamesTheAnswersRead_data()
    {
        QTest::addColumn<Behaviour>("google");
        QTest::addColumn<QString>("answers");  // where the answers read are
        QTest::newRow("Google answers")
            << Behaviour::Answers << "https://googlechromelabs.github.io/chrome-for-testing";
        QTest::newRow("Google forbids, the mirror answers")
            << Behaviour::Forbidden << "https://registry.npmmirror.com/-/binary/chrome-for-testing";
    }
    void notPublishedNamesTheAnswersRead()
    {
        QFETCH(Behaviour, google);
        QFETCH(QString, answers);
        StandInDriverStores stores(trusted(), kDriver, zip);
        stores.setBehaviour(StandInDriverStores::Google, google);
        const Fetched fetched = fetch(stores.sources(trustedCa()), "132.0.6834.57", zipPath());
        const QString expected = "no driver for linux64 is published for Chrome 132.0.6834.57 ("
                                 + answers
                                 + "/latest-patch-versions-per-build-with-downloads.json, "
                                 + answers + "/latest-versions-per-milestone-with-downloads.json)";
        QCOMPARE(QString::fromStdString(fetched.failure), expected);
        QCOMPARE(fetched.cause, std::optional<Cause>(Cause::ReleaseNotFound));
    }

    // Google names the release but its zip is refused, so the zip comes from the mirror: each
    // cause about that zip names the mirror's address.
    void causeNamesTheZipsAddress_data()
    {
        QTest::addColumn<QByteArray>("mirrorZip");  // "{driver}": a zip of that program
        QTest::addColumn<QByteArray>("driver");
        QTest::addColumn<QString>("cause");  // "{zip}": the mirror's address of the zip
        QTest::newRow("not a zip") << QByteArray("<html>not a zip</html>") << QByteArray()
                                   << "fetch failed: {zip}: the download is not a zip";
        QTest::newRow("a driver of another version")
            << QByteArray("{driver}") << driverProgram("131.0.6778.1")
            << "driver version 131.0.6778.1 for browser 131.0.6778.85 (fetched from {zip}, which "
               "should hold 131.0.6778.108)";
        QTest::newRow("a driver that does not run")
            << QByteArray("{driver}") << QByteArray("#!/bin/sh\nexit 3\n")
            << "the fetched driver from {zip} does not run: ";
    }
    void causeNamesTheZipsAddress()
    {
        QFETCH(QByteArray, mirrorZip);
        QFETCH(QByteArray, driver);
        QFETCH(QString, cause);
        StandInDriverStores stores(trusted(), kDriver, zip);
        const auto answering = [](int status, const std::string& body) {
            return [status, body](const HttpRequest&) {
                HttpResponse response;
                response.status = status;
                response.contentType = "application/zip";
                response.body = body;
                return response;
            };
        };
        stores.server(StandInDriverStores::Google)
            .route(stores.zipPath(StandInDriverStores::Google), answering(403, "forbidden"));
        const std::string served =
            mirrorZip == "{driver}"
                ? zipHolding(home->path(), {{"chromedriver-linux64/chromedriver", driver}})
                : mirrorZip.toStdString();
        stores.server(StandInDriverStores::Mirror)
            .route(stores.zipPath(StandInDriverStores::Mirror), answering(200, served));
        driver_install::ResolverSettings settings;
        settings.sources = stores.sources(trustedCa());
        settings.cacheDirectory = home->filePath("cache");
        settings.searchDirectories = QStringList{home->filePath("bin")};
        settings.browserVersion = [](QString&) {
            return driver_install::versionIn(QString::fromStdString(kBrowser));
        };
        std::string failure;
        try {
            driver_install::DriverResolver(settings).resolve();
        } catch (const std::exception& error) {
            failure = error.what();
        }
        const QString mirrorZipUrl = QString::fromStdString(
            "https://cdn.npmmirror.com" + stores.zipPath(StandInDriverStores::Mirror));
        QVERIFY2(QString::fromStdString(failure).contains(cause.replace("{zip}", mirrorZipUrl)),
                 failure.c_str());
        QVERIFY2(!QString::fromStdString(failure).contains("storage.googleapis.com"),
                 failure.c_str());
    }

    // Every answer, of the JSON answers and of the zip alike, is a 200 within five redirects
    // among the listed hosts and within the size limit.
    void answersBounded_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("cause");  // empty: the zip is taken
        QTest::addColumn<Cause>("kind");     // of the failure
        QTest::newRow("answers not found") << "answers 404"
                                           << "HTTP status 404" << Cause::ReleaseNotFound;
        QTest::newRow("zip not found") << "zip 404"
                                       << "HTTP status 404" << Cause::DownloadFailed;
        QTest::newRow("redirects without end") << "loop"
                                               << "too many redirects" << Cause::DownloadFailed;
        QTest::newRow("redirect to a host not listed")
            << "away"
            << "host elsewhere.example is not a download host" << Cause::DownloadFailed;
        QTest::newRow("redirect within the hosts") << "moved"
                                                   << "" << Cause::DownloadFailed;
        QTest::newRow("zip without a length, past the limit")
            << "endless zip"
            << "larger than 65536 bytes" << Cause::DownloadFailed;
        QTest::newRow("zip with a length past the limit")
            << "long zip"
            << "larger than 65536 bytes" << Cause::DownloadFailed;
    }
    void answersBounded()
    {
        QFETCH(QString, fault);
        QFETCH(QString, cause);
        QFETCH(Cause, kind);
        StandInDriverStores stores(trusted(), kDriver, zip);
        stores.setBehaviour(StandInDriverStores::Mirror, Behaviour::Missing);
        TestHttpServer& google = stores.server(StandInDriverStores::Google);
        const std::string zipAt = stores.zipPath(StandInDriverStores::Google);
        const auto answering = [](int status, const std::string& location) {
            return [status, location](const HttpRequest&) {
                HttpResponse response;
                response.status = status;
                response.body = "<html>not a driver</html>";
                if (!location.empty())
                    response.headers.push_back({"Location", location});
                return response;
            };
        };
        const std::string zipHost = "https://storage.googleapis.com";
        DriverSources sources = stores.sources(trustedCa());
        if (fault == "answers 404") {
            for (const char* answers : {"/latest-patch-versions-per-build-with-downloads.json",
                                        "/latest-versions-per-milestone-with-downloads.json"})
                google.route(std::string("/chrome-for-testing") + answers, answering(404, ""));
        } else if (fault == "zip 404") {
            google.route(zipAt, answering(404, ""));
        } else if (fault == "loop") {
            google.route(zipAt, answering(302, zipHost + zipAt));
        } else if (fault == "away") {
            google.route(zipAt, answering(302, "https://elsewhere.example" + zipAt));
        } else if (fault == "moved") {
            google.route(zipAt, answering(301, zipHost + "/moved/chromedriver-linux64.zip"));
            google.route("/moved/chromedriver-linux64.zip", [this](const HttpRequest&) {
                HttpResponse response;
                response.contentType = "application/zip";
                response.body = zip;
                return response;
            });
        } else {
            sources.sizeLimit = 64 * 1024;
            google.route(zipAt, [fault](const HttpRequest&) {
                HttpResponse response;
                response.contentType = "application/zip";
                response.stream = [](std::size_t sent) {
                    return sent < 1024 * 1024 ? std::string(16 * 1024, 'z') : std::string();
                };
                if (fault == "long zip")
                    response.streamLength = 1024 * 1024;
                return response;
            });
        }
        const Fetched fetched = fetch(sources, kBrowser, zipPath());
        if (cause.isEmpty()) {
            QVERIFY2(fetched.failure.empty(), fetched.failure.c_str());
            QCOMPARE(fetched.zip.toStdString(), zip);
            QCOMPARE(fetched.zipUrl, zipHost + "/moved/chromedriver-linux64.zip");
            return;
        }
        QVERIFY2(QString::fromStdString(fetched.failure).contains(cause), fetched.failure.c_str());
        QCOMPARE(fetched.cause, std::optional<Cause>(kind));
        QVERIFY2(!QString::fromStdString(fetched.failure).contains("not JSON"),
                 fetched.failure.c_str());
        QVERIFY(!QFile::exists(zipPath()));
    }

    // An answer of any shape within the size bound is read once, front to back: one nested too
    // deep or with too many values where the driver is named is that source's failure within a
    // second of CPU, and the next source's answer is taken; one of many builds is read whole
    // (about 0.3 s, over a second under the sanitizers).
    void answerShapesReadLinearly_data()
    {
        QTest::addColumn<int>("shape");  // 0: many builds, 1: nested, 2: wide
        QTest::addColumn<int>("size");   // levels, members, or bytes
        QTest::addColumn<QString>("group");
        QTest::addColumn<int>("servedBy");
        QTest::addColumn<double>("cpuSeconds");  // the bound of the fetching thread's CPU
        const int bound = 32 * 1024 * 1024;
        const auto google = int(StandInDriverStores::Google);
        const auto mirror = int(StandInDriverStores::Mirror);
        QTest::newRow("many builds up to the size bound")
            << 0 << bound - 1024 << "builds" << google << 5.0;
        QTest::newRow("the entry nested 120,000 deep (240 KB)")
            << 1 << 120000 << "builds" << mirror << 1.0;
        QTest::newRow("the entry nested up to the size bound")
            << 1 << bound / 2 - 1024 << "builds" << mirror << 1.0;
        QTest::newRow("nested 120,000 deep beside the entry")
            << 1 << 120000 << "other" << mirror << 1.0;
        QTest::newRow("the entry 40,000 members wide (430 KB)")
            << 2 << 40000 << "builds" << mirror << 1.0;
        QTest::newRow("the entry as wide as the size bound")
            << 2 << 2660000 << "builds" << mirror << 1.0;
    }
    void answerShapesReadLinearly()
    {
        QFETCH(int, shape);
        QFETCH(int, size);
        QFETCH(QString, group);
        QFETCH(int, servedBy);
        QFETCH(double, cpuSeconds);
        const std::string build = version(kDriver).buildText().toStdString();
        const std::string key = group == "builds" ? build : "x";
        auto answer = std::make_shared<const std::string>(
            shape == 0   ? answerOfManyBuilds(kDriver, size)
            : shape == 1 ? deeplyNestedAnswer(group.toStdString(), key, size)
                         : wideAnswer(group.toStdString(), key, size));
        QVERIFY(answer->size() <= 32u * 1024 * 1024);
        StandInDriverStores stores(trusted(), kDriver, zip);
        serveInPieces(stores.server(StandInDriverStores::Google),
                      stores.perBuildPath(StandInDriverStores::Google), answer);
        const double cpuBefore = threadCpuSeconds();
        const Fetched fetched = fetch(stores.sources(trustedCa()), kBrowser, zipPath());
        const double cpu = threadCpuSeconds() - cpuBefore;
        QVERIFY2(fetched.failure.empty(), fetched.failure.c_str());
        QCOMPARE(fetched.release.driver.text(), QString::fromStdString(kDriver));
        QVERIFY2(cpu < cpuSeconds, qPrintable(QString::number(cpu)));
        const auto store = static_cast<Store>(servedBy);
        QVERIFY(askedAny(stores.requests(store), stores.zipPath(store)));
        if (store == StandInDriverStores::Mirror) {
            // The mirror's answer per build was taken, not its answer per milestone.
            QVERIFY(askedAny(stores.requests(store), stores.perBuildPath(store)));
            QVERIFY(!askedAny(stores.requests(store), "milestone"));
        }
    }

    // A cancel, or the program's end, that comes once a long answer has arrived ends the fetch
    // while the answer is read: it is not read on to the end, nor the next source asked.
    void cancelSeenWhileTheAnswerIsRead()
    {
        StandInDriverStores stores(trusted(), kDriver, zip);
        const auto answer = std::make_shared<const std::string>(
            answerOfManyBuilds(kDriver, 32 * 1024 * 1024 - 1024));
        serveInPieces(stores.server(StandInDriverStores::Google),
                      stores.perBuildPath(StandInDriverStores::Google), answer);
        FetchProgress progress;
        using Clock = std::chrono::steady_clock;
        Clock::time_point cancelledAt;
        std::thread canceller([&progress, &cancelledAt, &answer] {
            QDeadlineTimer deadline(20000);
            while (progress.received.load() < static_cast<std::int64_t>(answer->size())
                   && !deadline.hasExpired())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            cancelledAt = Clock::now();
            progress.cancelled = true;
        });
        const DriverSources sources = stores.sources(trustedCa());
        std::optional<Cause> cause;
        std::string failure;
        try {
            driver_install::findRelease(sources, version(kBrowser), progress);
        } catch (const DriverInstallError& error) {
            cause = error.cause();
            failure = error.what();
        }
        const Clock::time_point endedAt = Clock::now();
        canceller.join();
        const auto afterCancel =
            std::chrono::duration_cast<std::chrono::milliseconds>(endedAt - cancelledAt).count();
        QCOMPARE(cause, std::optional<Cause>(Cause::Cancelled));
        QVERIFY2(QString::fromStdString(failure).startsWith("fetch cancelled: "), failure.c_str());
        QVERIFY2(afterCancel < 1000, qPrintable(QString::number(afterCancel)));
        QVERIFY(stores.requests(StandInDriverStores::Mirror).empty());
    }

    // What the reader takes of an answer, and where it stops.
    void answerRead_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("driver");   // "version url"; empty: none
        QTest::addColumn<QString>("problem");  // of the answer; empty: none
        const auto asset = [](const char* platform, const char* url) {
            return QByteArray("{\"platform\":\"") + platform + "\",\"url\":\"" + url + "\"}";
        };
        const auto entry = [](const QByteArray& version, const QByteArray& assets) {
            return "{\"builds\":{\"131.0.6778\":{\"version\":" + version
                   + ",\"downloads\":{\"chromedriver\":[" + assets + "]}}}}";
        };
        const QByteArray linux64 = asset("linux64", "https://a.example/l.zip");
        QTest::newRow("the platform's asset")
            << entry("\"131.0.6778.108\"", asset("win64", "https://a.example/w.zip") + "," + linux64
                                               + "," + asset("linux64", "https://b.example/l.zip"))
            << "131.0.6778.108 https://a.example/l.zip"
            << "";
        QTest::newRow("no asset for the platform")
            << entry("\"131.0.6778.108\"", asset("win64", "https://a.example/w.zip")) << ""
            << "";
        QTest::newRow("a version with more after it")
            << entry("\"131.0.6778.108 beta\"", linux64) << ""
            << "";
        QTest::newRow("a version that is a number") << entry("131", linux64) << ""
                                                    << "";
        QTest::newRow("a name given twice: the last holds")
            << "{\"builds\":{\"131.0.6778\":{\"version\":\"131.0.6778.1\",\"version\":"
               "\"131.0.6778.108\",\"downloads\":{\"chromedriver\":["
                   + asset("linux64", "https://a.example/old.zip")
                   + "]},\"downloads\":{\"chromedriver\":[" + linux64 + "]}}}}"
            << "131.0.6778.108 https://a.example/l.zip"
            << "";
        QTest::newRow("the entry given again, empty")
            << entry("\"131.0.6778.108\"", linux64)
                   .replace("]}}}}", "]}}},\"builds\":{\"131.0.6778\":{}}}")
            << ""
            << "";
        QTest::newRow("the entry an array")
            << QByteArray("{\"builds\":{\"131.0.6778\":[{\"version\":\"131.0.6778.108\"}]}}") << ""
            << "";
        QByteArray deepest(63, '[');
        deepest = "{\"other\":" + deepest + QByteArray(63, ']') + "}";
        QTest::newRow("nested 64 deep") << deepest << ""
                                        << "";
        QTest::newRow("nested 65 deep")
            << deepest.replace("{\"other\":", "{\"other\":[").replace("]}", "]]}") << ""
            << "the answer nests deeper than 64 levels";
        QByteArray values;
        for (int value = 0; value < 4096 - 8; ++value)
            values += "0,";
        const QByteArray fullEntry =
            "{\"builds\":{\"131.0.6778\":{\"version\":\"131.0.6778.108\","
            "\"more\":["
            + values + "0],\"downloads\":{\"chromedriver\":[" + linux64 + "]}}}}";
        QTest::newRow("4096 values in the entry")
            << fullEntry << "131.0.6778.108 https://a.example/l.zip"
            << "";
        QTest::newRow("4097 values in the entry")
            << QByteArray(fullEntry).replace("[0,", "[0,0,") << ""
            << "the answer's entry 131.0.6778 holds more than 4096 values";
        QTest::newRow("a portal's page") << QByteArray("<html><body>Sign in</body></html>") << ""
                                         << "the answer is not JSON";
        QTest::newRow("the entry whole, then cut short")
            << entry("\"131.0.6778.108\"", linux64).chopped(1) << ""
            << "the answer is not JSON";
    }
    void answerRead()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, driver);
        QFETCH(QString, problem);
        const std::string text = answer.toStdString();
        const std::atomic<bool> cancelled{false};
        QString problemSaid;
        std::optional<driver_install::PublishedDriver> read;
        QVERIFY_NO_THROW(read = driver_install::readReleaseAnswer(
                             text, "builds", "131.0.6778", "linux64", cancelled, problemSaid));
        QCOMPARE(problemSaid, problem);
        QCOMPARE(read ? read->version.text() + " " + read->url : QString(), driver);
        const std::atomic<bool> alreadyCancelled{true};
        try {
            QString ignored;
            driver_install::readReleaseAnswer(text, "builds", "131.0.6778", "linux64",
                                              alreadyCancelled, ignored);
            QFAIL("a cancelled reading went on");
        } catch (const DriverInstallError& error) {
            QCOMPARE(error.cause(), Cause::Cancelled);
        }
    }

    // A zip that breaks off part-way is thrown away whole: the next source's comes from its first
    // byte, never appended to the broken half.
    void brokenOffZipFetchedWholeFromTheNext_data()
    {
        QTest::addColumn<Behaviour>("googleZip");
        QTest::addColumn<Behaviour>("mirrorZip");
        QTest::newRow("cut early at Google") << Behaviour::CutEarly << Behaviour::Answers;
        QTest::newRow("cut late at Google") << Behaviour::CutLate << Behaviour::Answers;
        QTest::newRow("cut at both") << Behaviour::CutLate << Behaviour::CutEarly;
    }
    void brokenOffZipFetchedWholeFromTheNext()
    {
        QFETCH(Behaviour, googleZip);
        QFETCH(Behaviour, mirrorZip);
        const std::string large =
            zipHolding(home->path(), {{"chromedriver-linux64/chromedriver", driverProgram(kDriver)},
                                      {"chromedriver-linux64/LICENSE", noise(512 * 1024)}});
        StandInDriverStores stores(trusted(), kDriver, large);
        stores.setZipBehaviour(StandInDriverStores::Google, googleZip);
        stores.setZipBehaviour(StandInDriverStores::Mirror, mirrorZip);
        const Fetched fetched = fetch(stores.sources(trustedCa()), kBrowser, zipPath());
        const std::string googleZipUrl =
            "https://storage.googleapis.com" + stores.zipPath(StandInDriverStores::Google);
        const std::string mirrorZipUrl =
            "https://cdn.npmmirror.com" + stores.zipPath(StandInDriverStores::Mirror);
        QVERIFY(askedAny(stores.requests(StandInDriverStores::Google),
                         stores.zipPath(StandInDriverStores::Google)));
        if (mirrorZip != Behaviour::Answers) {
            for (const std::string& url : {googleZipUrl, mirrorZipUrl})
                QVERIFY2(fetched.failure.find(url + ": ") != std::string::npos,
                         fetched.failure.c_str());
            QCOMPARE(fetched.cause, std::optional<Cause>(Cause::DownloadFailed));
            return;
        }
        QVERIFY2(fetched.failure.empty(), fetched.failure.c_str());
        QCOMPARE(fetched.zipUrl, mirrorZipUrl);
        QCOMPARE(fetched.zip.size(), qsizetype(large.size()));
        QVERIFY(fetched.zip.toStdString() == large);
    }

    // A transfer whose bytes stop while its connection stays open is given up after the stall
    // limit, and the next source is asked.
    void stallingTransferEndsByItself_data()
    {
        QTest::addColumn<Behaviour>("google");
        QTest::addColumn<Behaviour>("googleZip");
        QTest::addColumn<Behaviour>("mirrorZip");
        QTest::addColumn<int>("stalls");     // given up on the way
        QTest::addColumn<QString>("cause");  // empty: the mirror's zip is taken
        QTest::newRow("Google's answer stalls")
            << Behaviour::Stalls << Behaviour::Stalls << Behaviour::Answers << 1 << "";
        QTest::newRow("Google's zip stalls")
            << Behaviour::Answers << Behaviour::Stalls << Behaviour::Answers << 1 << "";
        QTest::newRow("both zips stall")
            << Behaviour::Answers << Behaviour::Stalls << Behaviour::Stalls << 2 << "too slow";
    }
    void stallingTransferEndsByItself()
    {
        QFETCH(Behaviour, google);
        QFETCH(Behaviour, googleZip);
        QFETCH(Behaviour, mirrorZip);
        QFETCH(int, stalls);
        QFETCH(QString, cause);
        StandInDriverStores stores(trusted(), kDriver, zip);
        stores.setBehaviour(StandInDriverStores::Google, google);
        stores.setZipBehaviour(StandInDriverStores::Google, googleZip);
        stores.setZipBehaviour(StandInDriverStores::Mirror, mirrorZip);
        DriverSources sources = stores.sources(trustedCa());
        sources.stallLimit = std::chrono::seconds(1);
        const Fetched fetched = fetch(sources, kBrowser, zipPath());
        // libcurl's speed is an average over the last five seconds or so: each stall is given up
        // within some seconds of the limit, not after the minute of the default.
        QVERIFY2(fetched.milliseconds < stalls * 12000,
                 qPrintable(QString::number(fetched.milliseconds)));
        if (!cause.isEmpty()) {
            QVERIFY2(QString::fromStdString(fetched.failure).contains(cause),
                     fetched.failure.c_str());
            QCOMPARE(fetched.cause, std::optional<Cause>(Cause::DownloadFailed));
            return;
        }
        QVERIFY2(fetched.failure.empty(), fetched.failure.c_str());
        QCOMPARE(fetched.zip.toStdString(), zip);
        QCOMPARE(fetched.zipUrl,
                 "https://cdn.npmmirror.com" + stores.zipPath(StandInDriverStores::Mirror));
    }

    // While a source stays silent and none is left to start, the fetch waits without using the
    // processor: 5 s of such a wait, then the cancel.
    void silentWaitUsesNoProcessor_data()
    {
        QTest::addColumn<QString>("road");
        QTest::newRow("Google silent, the mirror refusing") << "silent";
        QTest::newRow("a proxy that takes the connection and never answers") << "proxy";
        QTest::newRow("a redirect refused, the mirror silent") << "redirect";
    }
    void silentWaitUsesNoProcessor()
    {
        QFETCH(QString, road);
        StandInDriverStores stores(trusted(), kDriver, zip);
        // Its connections wait in the backlog: nothing here ever reads them.
        QTcpServer mute;
        QVERIFY(mute.listen(QHostAddress::LocalHost));
        std::optional<ScopedVariable> proxyVariable;
        if (road == "silent") {
            stores.setBehaviour(StandInDriverStores::Google, Behaviour::Silent);
            stores.setBehaviour(StandInDriverStores::Mirror, Behaviour::Forbidden);
        } else if (road == "proxy") {
            proxyVariable.emplace("HTTPS_PROXY",
                                  "http://127.0.0.1:" + QByteArray::number(mute.serverPort()));
        } else {
            stores.server(StandInDriverStores::Google)
                .route(stores.perBuildPath(StandInDriverStores::Google), [](const HttpRequest&) {
                    HttpResponse response;
                    response.status = 302;
                    response.headers.push_back({"Location", "https://elsewhere.example/answers"});
                    return response;
                });
            stores.setBehaviour(StandInDriverStores::Mirror, Behaviour::Silent);
        }
        const DriverSources sources = stores.sources(trustedCa());
        FetchProgress progress;
        // A bounded wait that shows nothing happens: the fetch must still be waiting after it.
        std::thread canceller([&progress] {
            std::this_thread::sleep_for(std::chrono::seconds(5));
            progress.cancelled = true;
        });
        const double cpuBefore = threadCpuSeconds();
        std::optional<Cause> cause;
        try {
            driver_install::findRelease(sources, version(kBrowser), progress);
        } catch (const DriverInstallError& error) {
            cause = error.cause();
        }
        const double used = threadCpuSeconds() - cpuBefore;
        canceller.join();
        QCOMPARE(cause, std::optional<Cause>(Cause::Cancelled));
        QVERIFY2(used < 1.0, qPrintable(QString::number(used) + " CPU s"));
    }

    // A zip entry that inflates past the limit is cut off there, and nothing of it is kept.
    void zipEntryInflatingPastTheLimit()
    {
        const std::string bomb = zipHolding(
            home->path(), {{"chromedriver-linux64/chromedriver", QByteArray(4 * 1024 * 1024, 0)}});
        QVERIFY(bomb.size() < 64 * 1024);
        const QString zipFile = home->filePath("bomb.zip");
        {
            QFile file(zipFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bomb.data(), static_cast<qint64>(bomb.size()));
        }
        QString problem;
        const QString driver = home->filePath("chromedriver");
        QVERIFY(!driver_install::extractDriver(zipFile, {"chromedriver-linux64/chromedriver"},
                                               driver, 64 * 1024, problem));
        QVERIFY2(problem.contains("larger than 65536 bytes"), qPrintable(problem));
        QVERIFY(!QFile::exists(driver));
    }

    // A cancel is seen while the zip is still coming.
    void cancelSeenDuringTheTransfer()
    {
        StandInDriverStores stores(trusted(), kDriver, zip);
        stores.server(StandInDriverStores::Google)
            .route(stores.zipPath(StandInDriverStores::Google), [](const HttpRequest&) {
                HttpResponse response;
                response.contentType = "application/zip";
                response.streamLength = 1024 * 1024;
                response.stream = [](std::size_t) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    return std::string(16, 'z');
                };
                return response;
            });
        const DriverSources sources = stores.sources(trustedCa());
        FetchProgress progress;
        const Release release = driver_install::findRelease(sources, version(kBrowser), progress);
        std::thread canceller([&progress] {
            QDeadlineTimer deadline(10000);
            while (progress.received.load() == 0 && !deadline.hasExpired())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            progress.cancelled = true;
        });
        QElapsedTimer clock;
        clock.start();
        std::string failure;
        try {
            driver_install::downloadRelease(release, sources, zipPath(), progress);
        } catch (const DriverInstallError& error) {
            failure = error.what();
            QCOMPARE(error.cause(), Cause::Cancelled);
        }
        canceller.join();
        // The cancel names the transfer it cut short.
        QCOMPARE(failure, "fetch cancelled: https://storage.googleapis.com"
                              + stores.zipPath(StandInDriverStores::Google));
        QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
    }
};

ZORVANTI_TEST_MAIN(DriverSourcesTest)
#include "test_driver_sources.moc"
