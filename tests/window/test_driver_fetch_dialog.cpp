// SPDX-License-Identifier: GPL-3.0-or-later
// A driver fetched while a browser starts from the window: the progress dialog shows while the
// event loop runs; a cancel is honoured within a second and logged, not boxed; every other cause
// gets a true box and cause line, which never shows a proxy's password. The launch stops at the
// first account that fails.
#include <atomic>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

#include "codes/cookie_store.h"
#include "diagnostics/failure_log.h"
#include "driver_install/browser_install.h"
#include "driver_install/driver_resolver.h"
#include "engine_gui/dialogs.h"
#include "tests/support/modal_script.h"
#include "tests/support/shell_test_main.h"
#include "tests/support/shown_dialogs.h"
#include "tests/support/stand_in_sources.h"
#include "tests/support/test_files.h"
#include "tests/support/test_http_server.h"
#ifndef Q_OS_WIN
#include <unistd.h>

#include "tests/support/stdout_capture.h"
#endif

using namespace zorvanti;
using Json = nlohmann::ordered_json;

namespace {

const std::string kDriver = "131.0.6778.108";
// A fault that held the cancel until the download ended would take this long.
constexpr int kZipHoldMs = 20000;
constexpr qint64 kCancelSeenMs = 2000;
const QString kCancelled = QStringLiteral("已取消下载驱动程序,浏览器没有启动!");
const QString kProxySecret = QStringLiteral("s3cret-word");
#ifdef Q_OS_WIN
const QString kBeacon = QStringLiteral("HKEY_CURRENT_USER\\Software\\Google\\Chrome\\BLBeacon");
#endif

// A port on 127.0.0.1 that nothing listens on.
std::uint16_t closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The proxy of the stand-ins' plain HTTP, for as long as it lives; none when empty.
class HttpProxy {
public:
    explicit HttpProxy(const QByteArray& proxy)
    {
        if (!proxy.isEmpty())
            qputenv("http_proxy", proxy);
    }
    ~HttpProxy() { qunsetenv("http_proxy"); }
};

}  // namespace

class DriverFetchDialogTest : public QObject {
    Q_OBJECT

    QTemporaryDir home_;
    TestHttpServer server_;
    std::atomic<bool> released_{false};
    std::atomic<int> zipRequests_{0};
    std::atomic<int> answerStatus_{200};
    std::atomic<int> zipStatus_{200};
#ifndef Q_OS_WIN
    StdoutCapture errors_{STDERR_FILENO};
    QByteArray path_ = qgetenv("PATH");
#endif

    QString cache() const
    {
        return home_.filePath("cache");
    }

    // The causes written so far: on standard error, and under Windows in the log file too.
    QString causes() const
    {
#ifdef Q_OS_WIN
        QFile file(diagnostics::logFilePath());
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll());
#else
        return errors_.text();
#endif
    }

    // The browser the program finds, of this version; none when empty. On Linux the program
    // file names it: "google-chrome" or "chromium".
    void installBrowser(const QString& version, const QString& program)
    {
#ifdef Q_OS_WIN
        QSettings beacon(kBeacon, QSettings::NativeFormat);
        if (version.isEmpty())
            beacon.remove("version");
        else
            beacon.setValue("version", version);
#else
        const QString folder =
            home_.filePath("browsers/" + program + "/" + (version.isEmpty() ? "none" : version));
        QVERIFY(QDir().mkpath(folder));
        if (!version.isEmpty()) {
            const QString file = QDir(folder).filePath(program);
            const QByteArray product = program == "chromium" ? "Chromium " : "Google Chrome ";
            writeFile(file, "#!/bin/sh\necho '" + product + version.toUtf8() + " '\n");
            QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::ExeOwner));
        }
        qputenv("PATH", QFile::encodeName(folder));
#endif
    }

    void useSources(bool offline)
    {
        driver_install::ResolverSettings settings;
        settings.sources = standInSources(
            offline ? "http://127.0.0.1:" + std::to_string(closedPort()) : server_.url(""));
        settings.cacheDirectory = cache();
        settings.searchDirectories = QStringList{home_.filePath("bin")};
        driver_install::replaceProcessResolverSettings(settings);
    }

    // The cause lines go to the working folder's log, which the box names.
    static QString noDriverBox(const QString& version, const QString& whatFailed,
                               const QString& cacheFolder,
                               const QString& browser = QStringLiteral("Google浏览器"))
    {
        const QString where =
            QStringLiteral("详细原因写在这个文件里:\n")
            + QDir::toNativeSeparators(QDir::current().absoluteFilePath(diagnostics::kFileName));
        return QStringLiteral(
                   "错误:|没有与%1%2匹配的驱动程序:%3!\n"
                   "请检查网络或代理设置后再试,或者自己把主版本号为%4的%5放到这个文件夹里:\n"
                   "%6\n%7")
            .arg(browser, version, whatFailed, version.section('.', 0, 0),
                 driver_install::driverFileName(),
                 QDir::toNativeSeparators(QDir(cacheFolder).filePath(version)), where);
    }

    // The fetch's progress dialog, as the program's dialogs show it; null once it has closed.
    QPointer<QProgressDialog> fetchDialog_;
    QProgressDialog* shownFetchDialog() const
    {
        return fetchDialog_ && fetchDialog_->isVisible() ? fetchDialog_.data() : nullptr;
    }

private slots:
    void initTestCase()
    {
        dialogs::watchShown(
            [this](QDialog* dialog) { fetchDialog_ = qobject_cast<QProgressDialog*>(dialog); });
        QVERIFY(home_.isValid());
        QVERIFY(QDir(home_.path()).mkpath("work/cookies"));
        QVERIFY(QDir(home_.path()).mkpath("bin"));
        QVERIFY(QDir::setCurrent(home_.filePath("work")));
        cookie_store::saveAccount("alice", Json::array());
        cookie_store::saveAccount("bob", Json::array());

        server_.route("/per-build.json", [this](const HttpRequest&) {
            HttpResponse response;
            response.status = answerStatus_;
            response.contentType = "application/json";
            Json downloads = Json::array();
            for (const char* platform : {"linux64", "win64"})
                downloads.push_back({{"platform", platform}, {"url", server_.url("/driver.zip")}});
            const Json answer = {
                {"builds",
                 {{"131.0.6778",
                   {{"version", kDriver}, {"downloads", {{"chromedriver", downloads}}}}}}}};
            response.body = answer.dump();
            return response;
        });
        // The zip is held back until the test lets it go: a zip that is not one.
        server_.route("/driver.zip", [this](const HttpRequest&) {
            ++zipRequests_;
            const QDeadlineTimer deadline(kZipHoldMs);
            while (!released_ && !deadline.hasExpired())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            HttpResponse response;
            response.status = zipStatus_;
            response.contentType = "application/zip";
            response.body = "PK\3\4 not a zip at all";
            return response;
        });
    }
    void cleanupTestCase()
    {
#ifdef Q_OS_WIN
        QSettings(kBeacon, QSettings::NativeFormat).remove("version");
#else
        qputenv("PATH", path_);
#endif
    }

    // Each cause the user meets, through the launch and the capture, and what the user is told.
    void boxForEachCause_data()
    {
        QTest::addColumn<QString>("action");   // "launch" or "capture"
        QTest::addColumn<QString>("browser");  // the version found; empty: none
        QTest::addColumn<QString>("program");  // the browser's program, on Linux
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("shown");  // the box, or the log pane's line for a cancel
        QTest::addColumn<QString>("cause");  // in the cause line, after what failed
        const QString newest = QStringLiteral("156.0.8078.159");
        const QString published = QStringLiteral("131.0.6778.85");
        const QString lookUp = QStringLiteral("没能查到它的驱动程序");
        QTest::newRow("no Chrome") << "launch"
                                   << ""
                                   << "google-chrome"
                                   << "" << shown::kNoBrowser << "no Chrome found: ";
        QTest::newRow("Chrome 85")
            << "launch"
            << "85.0.4183.83"
            << "google-chrome"
            << "" << shown::kNoBrowser << "no chromedriver for Chrome 85.0.4183.83";
        QTest::newRow("Chrome 156 offline") << "launch" << newest << "google-chrome"
                                            << "offline" << noDriverBox(newest, lookUp, cache())
                                            << "no chromedriver for Chrome 156.0.8078.159";
        QTest::newRow("Chrome 156, every source failing")
            << "launch" << newest << "google-chrome"
            << "answer 403" << noDriverBox(newest, lookUp, cache())
            << "no chromedriver for Chrome 156.0.8078.159";
        QTest::newRow("Chrome 156 not published") << "launch" << newest << "google-chrome"
                                                  << "" << noDriverBox(newest, lookUp, cache())
                                                  << "no chromedriver for Chrome 156.0.8078.159";
        QTest::newRow("download failing")
            << "launch" << published << "google-chrome"
            << "zip 404" << noDriverBox(published, QStringLiteral("驱动程序没能下载"), cache())
            << "no chromedriver for Chrome 131.0.6778.85";
        QTest::newRow("not a driver")
            << "launch" << published << "google-chrome"
            << "not a zip"
            << noDriverBox(published, QStringLiteral("下载的驱动程序不能用"), cache())
            << "the download is not a zip";
        QTest::newRow("cancelled") << "launch" << published << "google-chrome"
                                   << "cancel" << kCancelled << "fetch cancelled: ";
        QTest::newRow("capture: no Chrome") << "capture"
                                            << ""
                                            << "google-chrome"
                                            << "" << shown::kNoBrowser << "no Chrome found: ";
        QTest::newRow("capture: Chrome 156 offline")
            << "capture" << newest << "google-chrome"
            << "offline" << noDriverBox(newest, lookUp, cache())
            << "no chromedriver for Chrome 156.0.8078.159";
        QTest::newRow("capture: cancelled") << "capture" << published << "google-chrome"
                                            << "cancel" << kCancelled << "fetch cancelled: ";
        QTest::newRow("through a proxy with a password")
            << "launch" << published << "google-chrome"
            << "proxy with a password" << noDriverBox(published, lookUp, cache())
            << "through proxy http://127.0.0.1:";
#ifndef Q_OS_WIN
        // The boxes and the dialog name the browser found.
        QTest::newRow("Chromium 156 offline")
            << "launch" << newest << "chromium"
            << "offline" << noDriverBox(newest, lookUp, cache(), QStringLiteral("Chromium浏览器"))
            << "no chromedriver for Chrome 156.0.8078.159 (Chromium at ";
        QTest::newRow("Chromium, cancelled") << "launch" << published << "chromium"
                                             << "cancel" << kCancelled << "fetch cancelled: ";
#endif
    }
    void boxForEachCause()
    {
        QFETCH(QString, action);
        QFETCH(QString, browser);
        QFETCH(QString, program);
        QFETCH(QString, fault);
        QFETCH(QString, shown);
        QFETCH(QString, cause);
        installBrowser(browser, program);
        useSources(fault == "offline");
        answerStatus_ = fault == "answer 403" ? 403 : 200;
        zipStatus_ = fault == "zip 404" ? 404 : 200;
        released_ = fault != "cancel";
        zipRequests_ = 0;
        const bool cancel = fault == "cancel";
        const bool secretProxy = fault == "proxy with a password";
        const HttpProxy proxy(secretProxy ? "http://zorvanti:" + kProxySecret.toUtf8()
                                                + "@127.0.0.1:" + QByteArray::number(closedPort())
                                          : QByteArray());

        // While the dialog is up, the GUI thread's event loop turns; a few turns after the zip
        // was asked for and held back, the cancel button is pressed.
        int ticks = 0;
        QString label;
        QElapsedTimer sinceCancel;
        QTimer ticking;
        connect(&ticking, &QTimer::timeout, [&] {
            QProgressDialog* dialog = shownFetchDialog();
            if (!dialog)
                return;
            ++ticks;
            if (label.isEmpty())
                label = dialog->labelText();
            if (cancel && zipRequests_ > 0 && ticks >= 5 && !sinceCancel.isValid()) {
                dialog->findChild<QPushButton*>()->click();
                sinceCancel.start();
            }
        });
        ticking.start(10);

        ModalScript script;
        if (action == "capture")
            script.then(ModalScript::enterText("carol"));
        if (!cancel)
            script.then(ModalScript::pressOk());
        const int causesBefore = causes().size();
        const int paneBefore = ui_main->ed_log->toPlainText().size();
        QTest::mouseClick(action == "launch" ? ui_main->bt_openWeb : ui_main->bt_add,
                          Qt::LeftButton);
        const qint64 cancelTook = sinceCancel.isValid() ? sinceCancel.elapsed() : -1;
        released_ = true;
        ticking.stop();

        QStringList boxes = script.seen();
        if (action == "capture")
            boxes.removeFirst();
        if (cancel) {
            qInfo("the launch ended %lld ms after the cancel", cancelTook);
            QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(" / ")));
            QVERIFY2(cancelTook >= 0 && cancelTook < kCancelSeenMs,
                     qPrintable(QString::number(cancelTook)));
            QVERIFY(ui_main->ed_log->toPlainText().mid(paneBefore).contains(shown));
            QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
            const QString shownBrowser = program == "chromium" ? QStringLiteral("Chromium浏览器")
                                                               : QStringLiteral("Google浏览器");
            QVERIFY2(label.startsWith(
                         QStringLiteral("正在下载与%1匹配的驱动程序:\n用于%1%2的"
                                        "chromedriver(%3)")
                             .arg(shownBrowser, browser, driver_install::driverDownloadPlatform())),
                     qPrintable(label));
        } else {
            QCOMPARE(boxes, QStringList{shown});
        }
        QTRY_VERIFY(!shownFetchDialog());
        QVERIFY2(QDir(cache())
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                     .isEmpty(),
                 qPrintable(QDir(cache())
                                .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                                .join(", ")));
        const QString account = action == "launch" ? "alice" : "carol";
        const QString what = action == "launch" ? "the browser could not be started: "
                                                : "the capture's browser could not be opened: ";
        QTRY_VERIFY2(causes().mid(causesBefore).contains("账号:" + account + " " + what),
                     qPrintable(causes().mid(causesBefore)));
        const QString written = causes().mid(causesBefore);
        QVERIFY2(written.contains(cause), qPrintable(written));
        QVERIFY2(!written.contains("账号:bob"), qPrintable(written));
        if (secretProxy) {
            QStringList seen = {written, boxes.join('\n'), ui_main->ed_log->toPlainText()};
            if (!diagnostics::logFilePath().isEmpty())
                seen << QString::fromUtf8(fileContent(diagnostics::logFilePath()));
            for (const QString& text : seen)
                QVERIFY2(!text.contains(kProxySecret) && !text.contains("zorvanti:"),
                         qPrintable(text));
        }
#ifdef Q_OS_WIN
        QFile log(diagnostics::logFilePath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(log.read(3), QByteArray("\xEF\xBB\xBF"));
#endif
    }
};

ZORVANTI_SHELL_TEST_MAIN(DriverFetchDialogTest)
#include "test_driver_fetch_dialog.moc"
