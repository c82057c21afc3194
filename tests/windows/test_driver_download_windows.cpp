// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows driver fetch under Wine against HTTPS stand-ins: the sources raced, the chain checked
// against the prefix's store before anything is unpacked, and the user's manual proxy, whose
// password it uses and never shows.
#include <memory>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "driver_install/driver_resolver.h"
#include "tests/support/directory_entries.h"
#include "tests/support/driver_stores.h"
#include "tests/support/stand_in_sources.h"
#include "tests/support/system_trust.h"
#include "tests/support/test_files.h"
#include "tests/support/test_main.h"
#include "tests/support/test_proxy.h"
#include "tests/support/zip_maker.h"

using Behaviour = StandInDriverStores::Behaviour;

Q_DECLARE_METATYPE(Behaviour)

namespace {

const std::string kBrowser = "131.0.6778.85";
const std::string kDriver = "131.0.6778.108";

bool askedAny(const std::vector<std::string>& requests, const std::string& what)
{
    for (const std::string& request : requests) {
        if (request.find(what) != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace

class DriverDownloadWindowsTest : public QObject {
    Q_OBJECT

    QTemporaryDir certificates;  // trusted/: of the CA the prefix trusts; stranger/: another's
    QTemporaryDir* home = nullptr;
    std::string zip;
    std::unique_ptr<TrustedRoot> trustedRoot;

    // Stand-ins of both stores for one row, showing the certificates made in `shown`.
    std::unique_ptr<StandInDriverStores> storesShowing(const QString& shown)
    {
        return std::make_unique<StandInDriverStores>(certificates.filePath(shown), kDriver, zip);
    }

    driver_install::ResolverSettings settings(const StandInDriverStores& stores)
    {
        driver_install::ResolverSettings settings;
        settings.sources = stores.sources("");
        settings.cacheDirectory = home->filePath("cache");
        settings.searchDirectories = QStringList{home->filePath("bin")};
        settings.browserVersion = [](QString&) {
            return driver_install::versionIn(QString::fromStdString(kBrowser));
        };
        return settings;
    }

    std::string resolveFailure(const driver_install::ResolverSettings& settings, QString* driver)
    {
        try {
            *driver = driver_install::DriverResolver(settings).resolve();
        } catch (const std::exception& error) {
            return error.what();
        }
        return {};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(certificates.isValid());
        QStringList names;
        for (const driver_install::DriverSource& source :
             driver_install::DriverSources::official().inOrder) {
            for (const QString& host : hostsOf(source))
                names << host;
        }
        makeTestCertificates(certificates.filePath("trusted"), names);
        makeTestCertificates(certificates.filePath("stranger"), names);
        trustedRoot = std::make_unique<TrustedRoot>(certificates.filePath("trusted/ca.pem"));
        for (const char* name : {"https_proxy", "all_proxy", "no_proxy"})
            qunsetenv(name);
    }
    void cleanupTestCase() { trustedRoot.reset(); }
    void init()
    {
        home = new QTemporaryDir;
        QVERIFY(home->isValid());
        const QString fake = QDir(QCoreApplication::applicationDirPath()).filePath(FAKE_DRIVER_131);
        zip =
            zipHolding(home->path(), {{"chromedriver-win64/chromedriver.exe", fileContent(fake)}});
    }
    void cleanup()
    {
        qunsetenv("HTTPS_PROXY");
        delete home;
    }

    // Each request starts at Google's store and, while that stays silent or once it failed, at
    // the mirror beside it.
    void firstGoodAnswerTaken_data()
    {
        QTest::addColumn<Behaviour>("google");
        QTest::addColumn<int>("servedBy");  // the store the zip came from
        QTest::addColumn<int>("withinSeconds");
        QTest::newRow("Google answers")
            << Behaviour::Answers << int(StandInDriverStores::Google) << 2;
        QTest::newRow("Google silent, the mirror answers")
            << Behaviour::Silent << int(StandInDriverStores::Mirror) << 4;
        QTest::newRow("Google forbids, the mirror answers")
            << Behaviour::Forbidden << int(StandInDriverStores::Mirror) << 2;
    }
    void firstGoodAnswerTaken()
    {
        QFETCH(Behaviour, google);
        QFETCH(int, servedBy);
        QFETCH(int, withinSeconds);
        const auto stores = storesShowing("trusted");
        stores->setBehaviour(StandInDriverStores::Google, google);
        const driver_install::DriverSources sources = stores->sources("");
        const QString zipPath = home->filePath("driver.zip");
        driver_install::FetchProgress progress;
        QElapsedTimer clock;
        clock.start();
        std::string failure;
        try {
            const driver_install::Release release = driver_install::findRelease(
                sources, *driver_install::versionIn(QString::fromStdString(kBrowser)), progress);
            driver_install::downloadRelease(release, sources, zipPath, progress);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        const qint64 milliseconds = clock.elapsed();
        QVERIFY2(failure.empty(), failure.c_str());
        QVERIFY2(milliseconds < withinSeconds * 1000, qPrintable(QString::number(milliseconds)));
        QCOMPARE(fileContent(zipPath).toStdString(), zip);
        const auto store = static_cast<StandInDriverStores::Store>(servedBy);
        const auto other = store == StandInDriverStores::Google ? StandInDriverStores::Mirror
                                                                : StandInDriverStores::Google;
        QVERIFY(askedAny(stores->requests(store), stores->zipPath(store)));
        QVERIFY(!askedAny(stores->requests(other), stores->zipPath(other)));
    }

    void serverChainChecked_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("refusal");  // empty: taken
        QTest::newRow("from a CA the prefix trusts") << "trusted"
                                                     << "";
        QTest::newRow("in no store")
            << "stranger"
            << "the server's certificate is not trusted: its root is in no store of this system";
    }
    void serverChainChecked()
    {
        QFETCH(QString, shown);
        QFETCH(QString, refusal);
        const auto stores = storesShowing(shown);
        QString driver;
        const std::string failure = resolveFailure(settings(*stores), &driver);
        if (refusal.isEmpty()) {
            QVERIFY2(failure.empty(), failure.c_str());
            QCOMPARE(driver, QDir(home->filePath("cache"))
                                 .filePath(QString::fromStdString(kBrowser) + "/chromedriver.exe"));
            QCOMPARE(
                fileContent(driver).toStdString(),
                fileContent(QDir(QCoreApplication::applicationDirPath()).filePath(FAKE_DRIVER_131))
                    .toStdString());
            return;
        }
        QVERIFY2(QString::fromStdString(failure).contains(refusal), failure.c_str());
        QVERIFY2(entriesBelow(home->filePath("cache")).isEmpty(),
                 qPrintable(entriesBelow(home->filePath("cache")).join(", ")));
        // The answers were refused on their headers: no zip was asked for.
        for (auto store : {StandInDriverStores::Google, StandInDriverStores::Mirror})
            QVERIFY(!askedAny(stores->requests(store), ".zip"));
    }

    void systemProxyCarriesEveryRequest_data()
    {
        QTest::addColumn<QString>("proxy");  // "{proxy}" is the stand-in proxy's host:port
        QTest::addColumn<QString>("bypass");
        QTest::addColumn<bool>("environmentProxy");  // HTTPS_PROXY names another stand-in
        QTest::addColumn<bool>("throughSystemProxy");
        QTest::newRow("manual proxy") << "{proxy}"
                                      << "<local>" << false << true;
        QTest::newRow("manual proxy per scheme") << "http=127.0.0.1:9;https={proxy}"
                                                 << "" << false << true;
        QTest::newRow("bypass list names the hosts")
            << "{proxy}"
            << "*.github.io;storage.googleapis.com" << false << false;
        QTest::newRow("HTTPS_PROXY comes first") << "{proxy}"
                                                 << "" << true << false;
    }
    void systemProxyCarriesEveryRequest()
    {
        QFETCH(QString, proxy);
        QFETCH(QString, bypass);
        QFETCH(bool, environmentProxy);
        QFETCH(bool, throughSystemProxy);
        const auto stores = storesShowing("trusted");
        TestProxy system, environment;
        const SystemProxySetting setting(
            proxy.replace("{proxy}", "127.0.0.1:" + QString::number(system.port())).toStdString(),
            bypass.toStdString());
        if (environmentProxy)
            qputenv("HTTPS_PROXY", QByteArray::fromStdString(environment.url()));
        QString driver;
        const std::string failure = resolveFailure(settings(*stores), &driver);
        QVERIFY2(failure.empty(), failure.c_str());
        // Under load Google's stand-in may be passed over for the mirror: count both stores'.
        const std::size_t requests = stores->requests(StandInDriverStores::Google).size()
                                     + stores->requests(StandInDriverStores::Mirror).size();
        QVERIFY(requests >= 2);  // the answer per build, the zip
        const std::size_t expectedSystem = throughSystemProxy ? requests : 0;
        const std::size_t expectedEnvironment = environmentProxy ? requests : 0;
        QVERIFY(system.tunnels().size() >= expectedSystem);
        QVERIFY(environment.tunnels().size() >= expectedEnvironment);
        if (!throughSystemProxy)
            QCOMPARE(system.tunnels().size(), std::size_t(0));
        if (!environmentProxy)
            QCOMPARE(environment.tunnels().size(), std::size_t(0));
    }

    // A proxy with a user name and password, in the Internet options or in HTTPS_PROXY, is given
    // them, and named in the cause as scheme://host:port alone.
    void proxyCredentialsNeverShown_data()
    {
        QTest::addColumn<bool>("system");  // in the Internet options, else in HTTPS_PROXY
        QTest::newRow("the Internet options' proxy") << true;
        QTest::newRow("HTTPS_PROXY") << false;
    }
    void proxyCredentialsNeverShown()
    {
        QFETCH(bool, system);
        const auto stores = storesShowing("trusted");
        stores->setBehaviour(StandInDriverStores::Google, Behaviour::Forbidden);
        stores->setBehaviour(StandInDriverStores::Mirror, Behaviour::Forbidden);
        TestProxy proxy;
        const std::string address = "127.0.0.1:" + std::to_string(proxy.port());
        const std::string credentials = "zorvanti:s3cret-word";
        std::unique_ptr<SystemProxySetting> setting;
        if (system)
            setting = std::make_unique<SystemProxySetting>(credentials + "@" + address);
        else
            qputenv("HTTPS_PROXY",
                    QByteArray::fromStdString("http://" + credentials + "@" + address));
        QString driver;
        const QString failure = QString::fromStdString(resolveFailure(settings(*stores), &driver));
        QVERIFY2(failure.contains(QString::fromStdString("through proxy http://" + address
                                                         + ": HTTP status 403")),
                 qPrintable(failure));
        QVERIFY2(!failure.contains("s3cret") && !failure.contains("zorvanti"), qPrintable(failure));
        const std::vector<std::string> given = proxy.authorizations();
        QVERIFY(!given.empty());
        for (const std::string& authorization : given)
            QCOMPARE(QByteArray::fromStdString(authorization),
                     "Basic " + QByteArray::fromStdString(credentials).toBase64());
    }
};

ZORVANTI_TEST_MAIN(DriverDownloadWindowsTest)
#include "test_driver_download_windows.moc"
