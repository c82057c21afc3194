// A driver fetched while "2.启动浏览器" starts a browser, through the program's own window: the
// progress dialog shows what is fetched while the window goes on running its event loop; a
// cancelled or failed fetch leaves the cache empty, ends in the box for a browser that cannot
// start, and the reason is written to standard error. Browsers starting side by side share the
// one fetch.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "codes/cookie_store.h"
#include "tests/support/modal_script.h"
#include "tests/support/shell_test_main.h"
#include "tests/support/shown_dialogs.h"
#include "tests/support/stand_in_sources.h"
#include "tests/support/test_http_server.h"
#include "driver_install/driver_resolver.h"

using namespace zorvanti;
using Json = nlohmann::ordered_json;

namespace {

const std::string kBrowser = "131.0.6778.85";

// Standard error goes to a file while it lives.
class StderrToFile {
public:
    explicit StderrToFile(const QString& path)
    {
        std::fflush(stderr);
        saved_ = ::dup(2);
        std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "w");
        ::dup2(::fileno(file), 2);
        std::fclose(file);
    }
    ~StderrToFile()
    {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
    }

private:
    int saved_;
};

}  // namespace

class TestDriverFetchDialog : public QObject {
    Q_OBJECT

    QTemporaryDir home_;
    TestHttpServer server_;
    std::atomic<bool> released_{false};
    std::atomic<bool> corrupt_{false};

private slots:
    void initTestCase()
    {
        QVERIFY(home_.isValid());
        QVERIFY(QDir(home_.path()).mkpath("work/cookies"));
        QVERIFY(QDir(home_.path()).mkpath("bin"));
        QVERIFY(QDir::setCurrent(home_.filePath("work")));
        // Two accounts, whose browsers start side by side: one fetch, one dialog, one box.
        cookie_store::saveAccount("alice", Json::array());
        cookie_store::saveAccount("bob", Json::array());

        server_.route("/per-build.json", [this](const HttpRequest&) {
            const Json answer = {
                {"builds",
                 {{"131.0.6778",
                   {{"version", "131.0.6778.108"},
                    {"downloads",
                     {{"chromedriver", Json::array({{{"platform", "linux64"},
                                                     {"url", server_.url("/driver.zip")}}})}}}}}}}};
            HttpResponse response;
            response.contentType = "application/json";
            response.body = answer.dump();
            return response;
        });
        // The zip is held back until the test lets it go, or for ten seconds.
        server_.route("/driver.zip", [this](const HttpRequest&) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!released_ && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            HttpResponse response;
            response.contentType = "application/zip";
            response.body = "PK\3\4 not a zip at all";
            return response;
        });

        webdriver::ResolverSettings settings;
        settings.sources = standInSources(server_.url(""));
        settings.cacheDirectory = home_.filePath("cache");
        settings.searchDirectories = QStringList{home_.filePath("bin")};
        settings.browserVersion = [](std::string&) { return webdriver::versionIn(kBrowser); };
        webdriver::replaceProcessResolverSettings(settings);
    }

    void fetchEndsInTheBoxWithItsReason_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("reason");
        QTest::newRow("cancelled")
            << true << "fetch cancelled: " + QString::fromStdString(server_.url("/driver.zip"));
        QTest::newRow("failed") << false << "the download is not a zip";
    }
    void fetchEndsInTheBoxWithItsReason()
    {
        QFETCH(bool, cancel);
        QFETCH(QString, reason);
        released_ = false;

        // Ticks of the GUI thread's event loop while the dialog is up; after a few, the cancel
        // button is pressed, or the zip arrives.
        int ticks = 0;
        int dialogs = 0;
        QString label;
        QPointer<QProgressDialog> seen;
        QTimer ticking;
        connect(&ticking, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            if (dialog != seen) {
                seen = dialog;
                ++dialogs;
                label = dialog->labelText();
            }
            if (++ticks != 5)
                return;
            if (cancel)
                dialog->findChild<QPushButton*>()->click();
            else
                released_ = true;
        });
        ticking.start(10);

        ModalScript script;
        script.then(ModalScript::pressOk());

        const QString errors = home_.filePath("stderr.txt");
        {
            StderrToFile redirected(errors);
            QTest::mouseClick(ui_main->bt_openWeb, Qt::LeftButton);
        }
        released_ = true;
        QVERIFY2(script.done(), qPrintable(script.seen().join(" / ")));
        QCOMPARE(script.seen(), QStringList{shown::kNoBrowser});
        QCOMPARE(dialogs, 1);
        QVERIFY2(label.contains("chromedriver for Chrome 131.0.6778.85"), qPrintable(label));
        QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
        QVERIFY(QDir(home_.filePath("cache"))
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                    .isEmpty());
        QFile written(errors);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(written.readAll());
        QVERIFY2(text.contains("账号:alice the browser could not be started: no chromedriver for "
                               "Chrome 131.0.6778.85"),
                 qPrintable(text));
        QVERIFY2(text.contains(reason), qPrintable(text));
    }
};

ZORVANTI_SHELL_TEST_MAIN(TestDriverFetchDialog)
#include "test_driver_fetch_dialog.moc"
