// SPDX-License-Identifier: GPL-3.0-or-later
// The launch and the purchase workers, end to end: the real main window, real browsers, and the
// tests' store on 127.0.0.1.
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QThread>
#include <QMainWindow>
#include <QtTest>

#include "codes/cookie_store.h"
#include "codes/json_written_form.h"
#include "tests/support/earlier_steps.h"
#include "tests/support/modal_script.h"
#include "tests/support/process_table.h"
#include "tests/support/shell_test_main.h"
#include "tests/support/shown_dialogs.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/store_fixture.h"
#include "tests/support/test_files.h"
#include "webdriver/session.h"

using namespace zorvanti;

namespace {

constexpr int kBrowserWait = 60000;

QString firstStartLine(const QString& account)
{
    return QStringLiteral("账号:%1 现在开始点击%2按钮,祝您好运!")
        .arg(account, StoreFixture::kBuyButtonText);
}

QString successLine(const QString& account)
{
    return QStringLiteral("账号:%1 恭喜您,成功抢到!,赶紧付款吧!").arg(account);
}

int linesInPane(const QString& line)
{
    return ui_main->ed_log->toPlainText().split('\n').count(line);
}

int totalBuyClicks(const StoreFixture& store)
{
    return store.buyClicks("alice") + store.buyClicks("bob");
}

}  // namespace

class LaunchAndPressTest : public QObject {
    Q_OBJECT

    StdoutCapture output_;
    StoreFixture store_;
    QTemporaryDir emptyStore_;
    QTemporaryDir store_dir_;
    QStringList accounts_;

    QThread* workerOf(const QString& account) const { return t->at(accounts_.indexOf(account)); }

private slots:
    void initTestCase()
    {
        QVERIFY(QDir(emptyStore_.path()).mkdir("cookies"));
        const QString cookies = store_dir_.filePath("cookies");
        QVERIFY(QDir().mkdir(cookies));
        for (const char* account : {"alice", "bob"})
            writeFile(cookies + "/" + account + ".json",
                      QByteArray::fromStdString(toWrittenForm(store_.cookiesOf(account))));
        writeFile(cookies + "/notes.txt", "not an account");
        writeFile(cookies + "/malformed.json", "[{\"domain\": \"127.0.0.1\", \"name\"");
        writeFile(cookies + "/lacking.json",
                  R"([{"domain": "127.0.0.1", "name": "session", "value": "x"}])");
        accounts_ = cookie_store::listAccounts(cookies);
        ui_main->ed_url->setText(QString::fromStdString(store_.productUrl()));
        store_.setSaleOpen(false);
    }

    void launchWithEmptyStoreOpensNothing()
    {
        QVERIFY(QDir::setCurrent(emptyStore_.path()));
        QTest::mouseClick(ui_main->bt_openWeb, Qt::LeftButton);
        QVERIFY(ui_main->ed_log->toPlainText().contains(QStringLiteral(
            "现在请自己选择好产品的尺寸,规格,型号等参数,然后点全部开始,别关闭浏览器!")));
        QVERIFY(driver->empty());
        QVERIFY(ownDescendantsNamed("chromedriver").empty());
        QTest::mouseClick(ui_main->bt_start, Qt::LeftButton);
        QCOMPARE(ui_main->bt_start->text(), QStringLiteral("3.全部开始"));
        QVERIFY(!hw->start_kg);
        // The notice goes to the pane only, the refusal to both.
        QTRY_VERIFY(output_.text().contains(QStringLiteral("请先点击启动浏览器!\n")));
        QVERIFY(!output_.text().contains(QStringLiteral("现在请自己选择")));
    }

    void launchProblemsAreShownOnce_data()
    {
        QTest::addColumn<bool>("withCookiesDirectory");
        QTest::addColumn<QString>("shown");
        QTest::newRow("no cookies directory")
            << false << shown::kNoCookiesDirectory + "{dir}/cookies";
        QTest::newRow("no chromedriver on PATH") << true << shown::kNoBrowser;
    }

    // One message for the launch, not one per account, and nothing started.
    void launchProblemsAreShownOnce()
    {
        QFETCH(bool, withCookiesDirectory);
        QFETCH(QString, shown);
        QTemporaryDir workDir;
        QVERIFY(QDir::setCurrent(workDir.path()));
        if (withCookiesDirectory) {
            QVERIFY(QDir().mkdir("cookies"));
            cookie_store::saveAccount("alice", store_.cookiesOf("alice"));
            cookie_store::saveAccount("bob", store_.cookiesOf("bob"));
        }
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", workDir.path().toLocal8Bit());
        ModalScript script;
        script.then(ModalScript::pressOk());
        QTest::mouseClick(ui_main->bt_openWeb, Qt::LeftButton);
        qputenv("PATH", path);
        shown.replace("{dir}", QDir::current().absolutePath());
        QCOMPARE(script.seen(), QStringList({shown}));
        QVERIFY(driver->empty() && t->empty());
        QVERIFY(ownDescendantsNamed("chromedriver").empty());
    }

    void launchGivesEveryEntryABrowserAndAWorker()
    {
        QVERIFY(QDir::setCurrent(store_dir_.path()));
        QTest::mouseClick(ui_main->bt_openWeb, Qt::LeftButton);
        QCOMPARE(driver->size(), size_t(5));
        QCOMPARE(t->size(), size_t(5));
        QCOMPARE(ownDescendantsNamed("chromedriver").size(), size_t(5));
    }

    void onlyAccountsWithAGoodFileAreLoggedIn()
    {
        NEEDS_EARLIER_STEP("launchGivesEveryEntryABrowserAndAWorker", driver->size() == 5);
        QTRY_COMPARE_WITH_TIMEOUT(store_.loggedInLoads("alice"), 1, kBrowserWait);
        QTRY_COMPARE_WITH_TIMEOUT(store_.loggedInLoads("bob"), 1, kBrowserWait);
        for (const char* broken : {"notes", "malformed", "lacking"})
            QTRY_VERIFY_WITH_TIMEOUT(workerOf(broken)->isFinished(), kBrowserWait);
        QVERIFY(workerOf("alice")->isRunning());
        QVERIFY(workerOf("bob")->isRunning());
        // Every browser loaded the page once before its cookies were swapped in.
        QCOMPARE(store_.anonymousLoads(), 5);
        QVERIFY(store_.buyClicks("alice") == 0 && store_.buyClicks("bob") == 0);
    }

    void startPressesInEveryLoggedInBrowser()
    {
        NEEDS_EARLIER_STEP(
            "onlyAccountsWithAGoodFileAreLoggedIn",
            driver->size() == 5 && store_.loggedInLoads("alice") >= 1 && !hw->start_kg);
        QTest::mouseClick(ui_main->bt_start, Qt::LeftButton);
        QCOMPARE(ui_main->bt_start->text(), QStringLiteral("3.全部暂停"));
        QVERIFY(hw->start_kg);
        QTRY_VERIFY_WITH_TIMEOUT(store_.buyClicks("alice") >= 3, kBrowserWait);
        QTRY_VERIFY_WITH_TIMEOUT(store_.buyClicks("bob") >= 3, kBrowserWait);
        for (const char* account : {"alice", "bob"}) {
            QCOMPARE(linesInPane(firstStartLine(account)), 1);
            QTRY_VERIFY(output_.text().contains(firstStartLine(account) + "\n"));
        }
    }

    void pauseStopsThePressing()
    {
        NEEDS_EARLIER_STEP("startPressesInEveryLoggedInBrowser",
                           hw->start_kg && totalBuyClicks(store_) > 0);
        QTest::mouseClick(ui_main->bt_start, Qt::LeftButton);
        QCOMPARE(ui_main->bt_start->text(), QStringLiteral("3.全部开始"));
        QVERIFY(!hw->start_kg);
        // A press attempt under way when the switch went off may still land; then nothing.
        QTest::qWait(1500);
        const int clicksWhenSettled = totalBuyClicks(store_);
        QTest::qWait(1500);
        QCOMPARE(totalBuyClicks(store_), clicksWhenSettled);
    }

    void resumeDoesNotRepeatTheFirstStartLine()
    {
        NEEDS_EARLIER_STEP("pauseStopsThePressing",
                           !hw->start_kg && linesInPane(firstStartLine("alice")) == 1);
        const int clicksBefore = store_.buyClicks("alice");
        QTest::mouseClick(ui_main->bt_start, Qt::LeftButton);
        QVERIFY(hw->start_kg);
        QTRY_VERIFY_WITH_TIMEOUT(store_.buyClicks("alice") >= clicksBefore + 3, kBrowserWait);
        QCOMPARE(linesInPane(firstStartLine("alice")), 1);
        QCOMPARE(linesInPane(firstStartLine("bob")), 1);
    }

    void secondLaunchAddsABrowserPerAccount()
    {
        NEEDS_EARLIER_STEP("resumeDoesNotRepeatTheFirstStartLine",
                           driver->size() == 5 && hw->start_kg);
        for (const char* stray : {"notes.txt", "malformed.json", "lacking.json"})
            QVERIFY(QFile::remove(QStringLiteral("cookies/") + stray));
        const auto secondAccounts = cookie_store::listAccounts();
        QTest::mouseClick(ui_main->bt_openWeb, Qt::LeftButton);
        QCOMPARE(driver->size(), size_t(7));
        QCOMPARE(t->size(), size_t(7));
        for (int i = 0; i < 2; ++i)
            accounts_.append(secondAccounts[i]);
        // Both browsers of each account press, driven by the one switch.
        QTRY_COMPARE_WITH_TIMEOUT(store_.pressingTabs("alice"), 2, kBrowserWait);
        QTRY_COMPARE_WITH_TIMEOUT(store_.pressingTabs("bob"), 2, kBrowserWait);
        QTRY_COMPARE(linesInPane(firstStartLine("alice")), 2);
    }

    void openSaleReachesTheCheckoutInEveryBrowser()
    {
        NEEDS_EARLIER_STEP("secondLaunchAddsABrowserPerAccount",
                           driver->size() == 7 && hw->start_kg);
        store_.setSaleOpen(true);
        QTRY_COMPARE_WITH_TIMEOUT(store_.orderSubmissions("alice"), 2, kBrowserWait);
        QTRY_COMPARE_WITH_TIMEOUT(store_.orderSubmissions("bob"), 2, kBrowserWait);
        for (const char* account : {"alice", "bob"}) {
            QVERIFY(linesInPane(successLine(account)) >= 2);
            QTRY_VERIFY(output_.text().contains(successLine(account) + "\n"));
        }
    }

    void closingTheWindowEndsEveryBrowser()
    {
        NEEDS_EARLIER_STEP("launchGivesEveryEntryABrowserAndAWorker", !driver->empty());
        QVERIFY(window_main->close());
        QTRY_VERIFY_WITH_TIMEOUT(ownDescendantsNamed("chrom").empty(), 20000);
        // The workers are not waited for: they keep cycling on their dead sessions.
        QVERIFY(workerOf("alice")->isRunning());
    }
};

ZORVANTI_SHELL_TEST_MAIN(LaunchAndPressTest)
#include "test_launch_and_press.moc"
