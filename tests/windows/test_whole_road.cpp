// The whole road with the Windows build, under Wine: the real main window captures two accounts
// and launches them in Debian's Chromium through Debian's chromedriver (a Linux program, which
// Wine starts for a Windows program), presses until the tests' store opens the sale, checks out,
// and closes every browser with the window. The guard the test runs under fails it if anything
// it started is left running.
#include <algorithm>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include "codes/cookie_store.h"
#include "tests/support/modal_script.h"
#include "tests/support/shell_test_main.h"
#include "tests/support/shown_dialogs.h"
#include "tests/support/store_fixture.h"
#include "tests/windows/linux_processes.h"

using namespace zorvanti;

namespace {

constexpr int kBrowserWait = 90000;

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

private slots:
    void initTestCase()
    {
        // chromedriver.exe there is a link to Debian's /usr/bin/chromedriver.
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QDir::toNativeSeparators(QStringLiteral("Z:" WINE_CHROMEDRIVER_DIR)).toLocal8Bit()
                            + ';' + path);
        QVERIFY(workDir_.isValid());
        QVERIFY(QDir::setCurrent(workDir_.path()));
        QVERIFY(QDir().mkdir("cookies"));
    }

    // The login goes through; the file cannot be written.
    void nameWindowsRefusesIsNotSaved()
    {
        ui_main->ed_url->setText(QString::fromStdString(store_.loginUrl("carol")));
        ModalScript script;
        script.then(ModalScript::enterText("CON"));
        script.then(ModalScript::pressOk());
        script.then(ModalScript::pressOk());
        QTest::mouseClick(ui_main->bt_add, Qt::LeftButton);
        QCOMPARE(script.seen(), QStringList({shown::kNameDialog, shown::kReminder, shown::kCannotSave}));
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
            QVERIFY(loginOf(cookie_store::loadAccount(account)) == loginOf(store_.cookiesOf(account)));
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
        // The Windows build leaves the browser's sandbox on, whoever runs it.
        // (The captures' browsers may take a moment to go.)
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
            QTRY_VERIFY(linesInPane(QStringLiteral("账号:%1 恭喜您,成功抢到!,赶紧付款吧!").arg(account)) >= 1);
        }
    }

    void closingTheWindowEndsEveryBrowser()
    {
        QCOMPARE(ownLinuxProcessesNamed("chromedriver").size(), 2);
        QVERIFY(window_main->close());
        QTRY_VERIFY_WITH_TIMEOUT(ownLinuxProcessesNamed("chromedriver").isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(ownLinuxProcessesNamed("chrom").isEmpty(), 20000);
    }
};

ZORVANTI_SHELL_TEST_MAIN(WholeRoadTest)
#include "test_whole_road.moc"
