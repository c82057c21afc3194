// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows driver resolver under Wine: the browser version from the registry, a win64 zip
// fetched, checked and cached, a broken cache entry replaced, an entry in use kept by the
// pruning, and fetches that install nothing.
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "tests/support/directory_entries.h"
#include "tests/support/stand_in_sources.h"
#include "tests/support/process_end.h"
#include "tests/support/test_files.h"
#include "tests/support/test_http_server.h"
#include "tests/support/test_main.h"
#include "tests/support/zip_maker.h"
#include "driver_install/driver_resolver.h"

using Json = nlohmann::ordered_json;

namespace {

const QString kBeacon = QStringLiteral("HKEY_CURRENT_USER\\Software\\Google\\Chrome\\BLBeacon");
const std::string kBrowser = "131.0.6778.85";
const std::string kDriver = "131.0.6778.108";

}  // namespace

class DriverResolverWindowsTest : public QObject {
    Q_OBJECT

    QTemporaryDir* home = nullptr;
    TestHttpServer* server = nullptr;
    std::string zip;

    driver_install::ResolverSettings settings()
    {
        driver_install::ResolverSettings settings;  // the browser's version as the product reads it
        settings.sources = standInSources(server->url(""));
        settings.cacheDirectory = home->filePath("cache");
        settings.searchDirectories = QStringList{home->filePath("bin")};
        return settings;
    }

    void publish(const std::string& url)
    {
        const Json answer = {
            {"builds",
             {{"131.0.6778",
               {{"version", kDriver},
                {"downloads",
                 {{"chromedriver", Json::array({{{"platform", "linux64"}, {"url", url + "-linux"}},
                                                {{"platform", "win64"}, {"url", url}}})}}}}}}}};
        server->route("/per-build.json", [answer](const HttpRequest&) {
            HttpResponse response;
            response.contentType = "application/json";
            response.body = answer.dump();
            return response;
        });
    }

private slots:
    void init()
    {
        home = new QTemporaryDir;
        QVERIFY(home->isValid());
        QVERIFY(QDir().mkpath(home->filePath("bin")));
        server = new TestHttpServer;
        server->route("/d.zip", [this](const HttpRequest&) {
            HttpResponse response;
            response.contentType = "application/zip";
            response.body = zip;
            return response;
        });
        QSettings(kBeacon, QSettings::NativeFormat)
            .setValue("version", QString::fromStdString(kBrowser));
    }
    void cleanup()
    {
        // The prefix is shared with the whole road, whose browser has another version.
        QSettings(kBeacon, QSettings::NativeFormat).remove("version");
        delete server;
        delete home;
    }

    void fetchedCheckedCached()
    {
        const QString fake = QDir(QCoreApplication::applicationDirPath()).filePath(FAKE_DRIVER_131);
        zip =
            zipHolding(home->path(), {{"chromedriver-win64/LICENSE.chromedriver", "licence"},
                                      {"chromedriver-win64/chromedriver.exe", fileContent(fake)}});
        publish(server->url("/d.zip"));
        driver_install::DriverResolver resolver(settings());
        const QString driver = resolver.resolve();
        QCOMPARE(resolver.lastChoice(), driver_install::DriverResolver::Choice::Fetched);
        QCOMPARE(driver, QDir(home->filePath("cache"))
                             .filePath(QString::fromStdString(kBrowser) + "/chromedriver.exe"));
        QCOMPARE(fileContent(driver), fileContent(fake));
        driver_install::DriverResolver again(settings());
        QCOMPARE(again.resolve(), driver);
        QCOMPARE(again.lastChoice(), driver_install::DriverResolver::Choice::Cached);
    }

    // Whatever the version's folder holds that does not serve is replaced by a fresh fetch; the
    // official zip unpacked there by hand is used as it is.
    void cacheHeals_data()
    {
        QTest::addColumn<QString>("holds");
        QTest::addColumn<QString>("path");  // in the version's folder
        QTest::addColumn<bool>("fetched");
        QTest::newRow("a zero-byte driver") << "empty file"
                                            << "chromedriver.exe" << true;
        QTest::newRow("a driver of another major") << "driver 130"
                                                   << "chromedriver.exe" << true;
        QTest::newRow("an empty version folder") << "nothing"
                                                 << "" << true;
        QTest::newRow("the official zip unpacked by hand")
            << "driver 131"
            << "chromedriver-win64/chromedriver.exe" << false;
    }
    void cacheHeals()
    {
        QFETCH(QString, holds);
        QFETCH(QString, path);
        QFETCH(bool, fetched);
        const QString fake = QDir(QCoreApplication::applicationDirPath()).filePath(FAKE_DRIVER_131);
        zip =
            zipHolding(home->path(), {{"chromedriver-win64/chromedriver.exe", fileContent(fake)}});
        publish(server->url("/d.zip"));
        const QString folder =
            QDir(home->filePath("cache")).filePath(QString::fromStdString(kBrowser));
        QVERIFY(QDir().mkpath(folder));
        if (!path.isEmpty()) {
            QVERIFY(QDir().mkpath(QFileInfo(QDir(folder).filePath(path)).path()));
            QFile placed(QDir(folder).filePath(path));
            QVERIFY(placed.open(QIODevice::WriteOnly));
            if (holds != "empty file")
                placed.write(fileContent(
                    QDir(QCoreApplication::applicationDirPath())
                        .filePath(holds == "driver 130" ? FAKE_DRIVER_130 : FAKE_DRIVER_131)));
        }
        driver_install::DriverResolver resolver(settings());
        const QString driver = resolver.resolve();
        QCOMPARE(resolver.lastChoice(), fetched ? driver_install::DriverResolver::Choice::Fetched
                                                : driver_install::DriverResolver::Choice::Cached);
        QCOMPARE(driver, QDir(folder).filePath(fetched ? "chromedriver.exe" : path));
        QCOMPARE(fileContent(driver), fileContent(fake));
        if (fetched)
            QCOMPARE(entriesBelow(home->filePath("cache")),
                     QStringList({QString::fromStdString(kBrowser),
                                  QString::fromStdString(kBrowser) + "/chromedriver.exe"}));
    }

    // A version past the two kept stays while a driver runs from it, in this program or in
    // another copy; once none does, its lock file goes with the last holder.
    void heldEntryOutlivesPruning_data()
    {
        QTest::addColumn<QString>("holder");
        QTest::newRow("this program") << "this program";
        QTest::newRow("another copy of the program") << "another copy";
        QTest::newRow("none") << "none";
    }
    void heldEntryOutlivesPruning()
    {
        QFETCH(QString, holder);
        const QDir programs(QCoreApplication::applicationDirPath());
        zip = zipHolding(home->path(), {{"chromedriver-win64/chromedriver.exe",
                                         fileContent(programs.filePath(FAKE_DRIVER_131))}});
        publish(server->url("/d.zip"));
        const QString cache = home->filePath("cache");
        const QString oldest = QStringLiteral("130.0.6723.58");
        const QString newer = QStringLiteral("130.0.6723.69");
        for (const QString& version : {oldest, newer}) {
            QVERIFY(QDir().mkpath(QDir(cache).filePath(version)));
            writeFile(QDir(cache).filePath(version + "/chromedriver.exe"),
                      fileContent(programs.filePath(FAKE_DRIVER_130)));
        }
        const QString driver = QDir(cache).filePath(oldest + "/chromedriver.exe");

        driver_install::HeldDriver held;
        QProcess copy;
        if (holder == "another copy") {
            copy.start(programs.filePath(RESOLVE_WITH_STAND_IN),
                       {QString::fromStdString(server->url("")), cache, home->filePath("bin"),
                        oldest, "hold"});
            QTRY_VERIFY_WITH_TIMEOUT(copy.canReadLine(), 20000);
            QCOMPARE(QString::fromLocal8Bit(copy.readLine()).trimmed(), driver);
        } else if (holder == "this program") {
            driver_install::ResolverSettings chosen = settings();
            chosen.browserVersion = [oldest](QString&) {
                return driver_install::versionIn(oldest);
            };
            held = driver_install::DriverResolver(chosen).resolveHeld();
            QCOMPARE(held.program, driver);
            QVERIFY(held.hold);
        }
        driver_install::DriverResolver update(settings());
        update.resolve();
        QCOMPARE(update.lastChoice(), driver_install::DriverResolver::Choice::Fetched);
        const QStringList kept = {newer, QString::fromStdString(kBrowser)};
        if (holder == "none") {
            QCOMPARE(entriesIn(cache), kept);
            return;
        }
        QCOMPARE(entriesIn(cache), QStringList({oldest, oldest + ".in-use"}) + kept);
        QCOMPARE(fileContent(driver), fileContent(programs.filePath(FAKE_DRIVER_130)));

        held = driver_install::HeldDriver();
        copy.closeWriteChannel();
        QVERIFY(holder != "another copy" || waitForEnd(copy, 20000));
        QCOMPARE(entriesIn(cache), QStringList({oldest}) + kept);
    }

    void failedFetchInstallsNothing_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        QTest::newRow("driver of another version")
            << "wrong version"
            << "driver version 130.0.6723.91 for browser 131.0.6778.85";
        QTest::newRow("entries climbing out")
            << "climbing"
            << "the zip holds no chromedriver-win64/chromedriver.exe";
        QTest::newRow("redirect to another host") << "redirect"
                                                  << "host localhost is not a download host";
        QTest::newRow("no browser")
            << "no browser"
            << "no Chrome found: no version under Software\\Google\\Chrome\\BLBeacon";
    }
    void failedFetchInstallsNothing()
    {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        const QByteArray wrong =
            fileContent(QDir(QCoreApplication::applicationDirPath()).filePath(FAKE_DRIVER_130));
        zip = zipHolding(home->path(), {{"chromedriver-win64/chromedriver.exe", wrong}});
        std::string url = server->url("/d.zip");
        if (fault == "climbing") {
            zip = zipHolding(home->path(), {{"../chromedriver.exe", wrong},
                                            {"chromedriver-win64/../../chromedriver.exe", wrong}});
        } else if (fault == "redirect") {
            const std::string elsewhere =
                "http://localhost:" + std::to_string(server->port()) + "/d.zip";
            server->route("/moved.zip", [elsewhere](const HttpRequest&) {
                HttpResponse response;
                response.status = 302;
                response.headers.push_back({"Location", elsewhere});
                return response;
            });
            url = server->url("/moved.zip");
        } else if (fault == "no browser") {
            QSettings(kBeacon, QSettings::NativeFormat).remove("version");
        }
        publish(url);
        std::string failure = "resolved";
        try {
            driver_install::DriverResolver(settings()).resolve();
        } catch (const driver_install::DriverInstallError& error) {
            failure = error.what();
        }
        QVERIFY2(QString::fromStdString(failure).contains(reason), failure.c_str());
        QVERIFY2(entriesBelow(home->filePath("cache")).isEmpty(),
                 qPrintable(entriesBelow(home->filePath("cache")).join(", ")));
        QVERIFY(!QFile::exists(home->filePath("chromedriver.exe")));
    }
};

ZORVANTI_TEST_MAIN(DriverResolverWindowsTest)
#include "test_driver_resolver_windows.moc"
