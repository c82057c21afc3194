// SPDX-License-Identifier: GPL-3.0-or-later
// The whole road with the Windows build under Wine: capture two accounts, launch, press until the
// sale opens, check out, close. Once with Debian's chromedriver on PATH, once with a fetched one;
// each row in its own process, since closing ends the program's browsers for good.
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include "codes/cookie_store.h"
#include "tests/support/modal_script.h"
#include "tests/support/shell_test_main.h"
#include "tests/support/shown_dialogs.h"
#include "tests/support/stand_in_sources.h"
#include "tests/support/store_fixture.h"
#include "tests/support/test_files.h"
#include "tests/support/test_http_server.h"
#include "tests/support/zip_maker.h"
#include "tests/windows/linux_processes.h"
#include "driver_install/driver_resolver.h"

using namespace zorvanti;
using Json = nlohmann::ordered_json;

namespace {

constexpr int kBrowserWait = 90000;
const QString kBeacon = QStringLiteral("HKEY_CURRENT_USER\\Software\\Google\\Chrome\\BLBeacon");

// A stand-in of Chrome for Testing on 127.0.0.1 offering a win64 zip for the registry's browser
// version, whose chromedriver.exe hands over to Debian's; no driver installed, a cache of its own.
class PublishedDriver {
public:
    PublishedDriver()
    {
        QDir(home_.path()).mkpath("bin");
        const QString handover =
            QDir(QCoreApplication::applicationDirPath()).filePath(HANDOVER_DRIVER);
        handover_ = fileContent(handover);
        zip_ = zipHolding(home_.path(), {{"chromedriver-win64/chromedriver.exe", handover_}});
        server_.route("/per-build.json", [this](const HttpRequest&) {
            ++answers_;
            HttpResponse response;
            response.contentType = "application/json";
            response.body = answer().dump();
            return response;
        });
        server_.route("/chromedriver-win64.zip", [this](const HttpRequest&) {
            ++zipDownloads_;
            HttpResponse response;
            response.contentType = "application/zip";
            response.body = zip_;
            return response;
        });
        QSettings(kBeacon, QSettings::NativeFormat)
            .setValue("version", QStringLiteral(BROWSER_VERSION));

        driver_install::ResolverSettings settings;  // the browser's version as the program reads it
        settings.sources = standInSources(server_.url(""));
        settings.cacheDirectory = home_.filePath("cache");
        settings.searchDirectories = QStringList{home_.filePath("bin")};
        driver_install::replaceProcessResolverSettings(settings);
    }
    // The Wine prefix is shared with the other Windows tests.
    ~PublishedDriver()
    {
        driver_install::replaceProcessResolverSettings(driver_install::ResolverSettings());
        QSettings(kBeacon, QSettings::NativeFormat).remove("version");
    }

    int answers() const { return answers_; }
    int zipDownloads() const { return zipDownloads_; }
    qint64 zipSize() const { return zip_.size(); }
    QString cachedDriver() const
    {
        return QDir(home_.filePath("cache"))
            .filePath(QStringLiteral(BROWSER_VERSION "/chromedriver.exe"));
    }
    bool cachedIsTheHandover() const { return fileContent(cachedDriver()) == handover_; }

private:
    Json answer() const
    {
        const std::string build = QStringLiteral(BROWSER_VERSION).section('.', 0, 2).toStdString();
        const Json downloads =
            Json::array({{{"platform", "win64"}, {"url", server_.url("/chromedriver-win64.zip")}}});
        return {{"builds",
                 {{build,
                   {{"version", DRIVER_VERSION}, {"downloads", {{"chromedriver", downloads}}}}}}}};
    }

    QTemporaryDir home_;
    TestHttpServer server_;
    QByteArray handover_;
    std::string zip_;
    std::atomic<int> answers_{0};
    std::atomic<int> zipDownloads_{0};
};

int linesInPane(const QString& line)
{
    return ui_main->ed_log->toPlainText().split('\n').count(line);
}

// The browsers' main processes: the Chromium processes that are no helper of another.
QStringList browserMainProcesses()
{
    QStringList browsers;
    for (const QString& commandLine : ownLinuxProcessesNamed("chromium"))
        if (!commandLine.contains("--type="))
            browsers << commandLine;
    return browsers;
}

// The members a later session is logged in with, cookie by cookie.
std::vector<std::string> loginOf(const nlohmann::ordered_json& cookies)
{
    std::vector<std::string> login;
    for (const auto& cookie : cookies)
        for (const char* member : {"domain", "name", "path", "value"})
            login.push_back(cookie.at(member).get<std::string>());
    std::sort(login.begin(), login.end());
    return login;
}

}  // namespace

class WholeRoadTest : public QObject {
    Q_OBJECT

    StoreFixture store_;
    QTemporaryDir workDir_;
    bool roadTaken_ = false;

    // The steps of the road, in order.

    // The login goes through; the file cannot be written.
    void nameWindowsRefusesIsNotSaved()
    {
        ui_main->ed_url->setText(QString::fromStdString(store_.loginUrl("carol")));
        ModalScript script;
        script.then(ModalScript::enterText("CON"));
        script.then(ModalScript::pressOk());
        script.then(ModalScript::pressOk());
        QTest::mouseClick(ui_main->bt_add, Qt::LeftButton);
        QCOMPARE(script.seen(),
                 QStringList({shown::kNameDialog, shown::kReminder, shown::kCannotSave}));
        QVERIFY(cookie_store::listAccounts().isEmpty());
    }

    void captureSavesTwoAccounts()
    {
        for (const char* account : {"alice", "bob"}) {
            ui_main->ed_url->setText(QString::fromStdString(store_.loginUrl(account)));
            ModalScript script;
            script.then(ModalScript::enterText(account));
            script.then(ModalScript::pressOk());
            QTest::mouseClick(ui_main->bt_add, Qt::LeftButton);
            QCOMPARE(script.seen(), QStringList({shown::kNameDialog, shown::kReminder}));
            QCOMPARE(linesInPane(QStringLiteral("账号:%1 保存成功!").arg(account)), 1);
            QVERIFY(loginOf(cookie_store::loadAccount(account))
                    == loginOf(store_.cookiesOf(account)));
        }
        QCOMPARE(cookie_store::listAccounts().size(), 2);
    }

    void launchLogsEveryAccountIn()
    {
        ui_main->ed_url->setText(QString::fromStdString(store_.productUrl()));
        store_.setSaleOpen(false);
        // The capture's browser loaded the page logged in once already.
        const int aliceLoads = store_.loggedInLoads("alice");
        const int bobLoads = store_.loggedInLoads("bob");
        QTest::mouseClick(ui_main->bt_openWeb, Qt::LeftButton);
        QCOMPARE(driver->size(), size_t(2));
        QTRY_COMPARE_WITH_TIMEOUT(store_.loggedInLoads("alice"), aliceLoads + 1, kBrowserWait);
        QTRY_COMPARE_WITH_TIMEOUT(store_.loggedInLoads("bob"), bobLoads + 1, kBrowserWait);
        // The Windows build keeps the browser's sandbox on; the captures' browsers may linger.
        QTRY_COMPARE(browserMainProcesses().size(), 2);
        for (const QString& browser : browserMainProcesses())
            QVERIFY2(!browser.contains("--no-sandbox"), qPrintable(browser));
    }

    void startPressesAndTheOpenSaleChecksOut()
    {
        QTest::mouseClick(ui_main->bt_start, Qt::LeftButton);
        QCOMPARE(ui_main->bt_start->text(), QStringLiteral("3.全部暂停"));
        QTRY_VERIFY_WITH_TIMEOUT(store_.buyClicks("alice") >= 3, kBrowserWait);
        QTRY_VERIFY_WITH_TIMEOUT(store_.buyClicks("bob") >= 3, kBrowserWait);
        store_.setSaleOpen(true);
        for (const char* account : {"alice", "bob"}) {
            QTRY_VERIFY_WITH_TIMEOUT(store_.orderSubmissions(account) >= 1, kBrowserWait);
            QVERIFY(linesInPane(QStringLiteral("账号:%1 现在开始点击%2按钮,祝您好运!")
                                    .arg(account, StoreFixture::kBuyButtonText))
                    == 1);
            QTRY_VERIFY(
                linesInPane(QStringLiteral("账号:%1 恭喜您,成功抢到!,赶紧付款吧!").arg(account))
                >= 1);
        }
    }

    // Each launched browser's driver: Debian's chromedriver, and a fetched driver's handover too.
    void closingTheWindowEndsEveryBrowser(int processesPerDriver)
    {
        QCOMPARE(ownLinuxProcessesNamed("chromedriver").size(), 2 * processesPerDriver);
        QVERIFY(window_main->close());
        QTRY_VERIFY_WITH_TIMEOUT(ownLinuxProcessesNamed("chromedriver").isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(ownLinuxProcessesNamed("chrom").isEmpty(), 20000);
    }

private slots:
    void initTestCase()
    {
        // chromedriver.exe there is a link to Debian's /usr/bin/chromedriver.
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH",
                QDir::toNativeSeparators(QStringLiteral("Z:" WINE_CHROMEDRIVER_DIR)).toLocal8Bit()
                    + ';' + path);
        // Left by an unfinished run, it would make the resolver probe the PATH driver, whose
        // Linux output Wine does not show to a Windows program.
        QSettings(kBeacon, QSettings::NativeFormat).remove("version");
        QVERIFY(workDir_.isValid());
        QVERIFY(QDir::setCurrent(workDir_.path()));
        QVERIFY(QDir().mkdir("cookies"));
    }

    void wholeRoad_data()
    {
        QTest::addColumn<bool>("fetched");
        QTest::addColumn<int>("processesPerDriver");
        QTest::newRow("driver on PATH") << false << 1;
        QTest::newRow("driver fetched") << true << 2;
    }
    void wholeRoad()
    {
        QFETCH(bool, fetched);
        QFETCH(int, processesPerDriver);
        if (roadTaken_)
            QSKIP("the window was closed: run each row in a process of its own");
        roadTaken_ = true;
        std::unique_ptr<PublishedDriver> published;
        if (fetched)
            published = std::make_unique<PublishedDriver>();

        // The first browser's driver is fetched, once; the others come from the cache.
        if (published)
            QVERIFY(!QFile::exists(published->cachedDriver()));
        QElapsedTimer capture;
        capture.start();
        nameWindowsRefusesIsNotSaved();
        if (QTest::currentTestFailed())
            return;
        if (published) {
            QCOMPARE(published->zipDownloads(), 1);
            QVERIFY(published->cachedIsTheHandover());
            qInfo("driver fetched: a zip of %lld bytes; the capture that fetched it took %lld ms",
                  published->zipSize(), capture.elapsed());
            capture.restart();
        }
        captureSavesTwoAccounts();
        if (QTest::currentTestFailed())
            return;
        if (published)
            qInfo("two captures with the cached driver took %lld ms", capture.elapsed());
        launchLogsEveryAccountIn();
        if (QTest::currentTestFailed())
            return;
        if (published) {
            QCOMPARE(published->answers(), 1);
            QCOMPARE(published->zipDownloads(), 1);
        }
        startPressesAndTheOpenSaleChecksOut();
        if (QTest::currentTestFailed())
            return;
        closingTheWindowEndsEveryBrowser(processesPerDriver);
    }
};

ZORVANTI_SHELL_TEST_MAIN(WholeRoadTest)
#include "test_whole_road.moc"
