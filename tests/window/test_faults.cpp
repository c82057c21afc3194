// SPDX-License-Identifier: GPL-3.0-or-later
// Faults while the workers press: a browser killed, a driver killed, a browser window closed by
// hand. Each costs its own account and nothing else.
#include <csignal>

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QMainWindow>
#include <QtTest>

#include "codes/cookie_store.h"
#include "codes/json_written_form.h"
#include "tests/support/process_table.h"
#include "tests/support/shell_test_main.h"
#include "tests/support/store_fixture.h"
#include "tests/support/x11_windows.h"
#include "webdriver/session.h"

using namespace zorvanti;

namespace {

constexpr int kBrowserWait = 60000;
const std::vector<std::string> kAccounts = {"a", "b", "c", "d"};

// Driver processes in the order of the session list, which is the order of the accounts launched.
// Process ids say nothing of the order: they wrap.
std::vector<pid_t> driversInLaunchOrder()
{
    std::vector<pid_t> drivers;
    for (const auto& session : *driver)
        drivers.push_back(static_cast<pid_t>(session->driverTreeId()));
    return drivers;
}

pid_t browserOf(pid_t driverProcess)
{
    for (const auto& browser : ownBrowserMainProcesses())
        if (browser.parent == driverProcess)
            return browser.pid;
    return 0;
}

}  // namespace

class FaultsTest : public QObject {
    Q_OBJECT

    StoreFixture store_;
    QTemporaryDir workDir_;
    std::vector<std::string> launchOrder_;

    std::string accountAt(size_t i) const { return launchOrder_.at(i); }
    int clicksOf(size_t i) const { return store_.buyClicks(accountAt(i)); }

private slots:
    void initTestCase()
    {
        QVERIFY(QDir(workDir_.path()).mkdir("cookies"));
        QVERIFY(QDir::setCurrent(workDir_.path()));
        for (const auto& account : kAccounts)
            cookie_store::saveAccount(QString::fromStdString(account), store_.cookiesOf(account));
        for (const QString& name : cookie_store::listAccounts())
            launchOrder_.push_back(name.toStdString());
        store_.setSaleOpen(false);
        ui_main->ed_url->setText(QString::fromStdString(store_.productUrl()));
        QTest::mouseClick(ui_main->bt_openWeb, Qt::LeftButton);
        QCOMPARE(driver->size(), kAccounts.size());
        QTest::mouseClick(ui_main->bt_start, Qt::LeftButton);
        for (size_t i = 0; i < kAccounts.size(); ++i)
            QTRY_VERIFY_WITH_TIMEOUT(clicksOf(i) >= 2, kBrowserWait);
    }

    void faultsCostOnlyTheirOwnAccount()
    {
        const auto drivers = driversInLaunchOrder();
        QCOMPARE(drivers.size(), kAccounts.size());
        const pid_t killedBrowser = browserOf(drivers[0]);
        const pid_t closedBrowser = browserOf(drivers[2]);
        QVERIFY(killedBrowser && closedBrowser);

        QCOMPARE(::kill(killedBrowser, SIGKILL), 0);
        QCOMPARE(::kill(drivers[1], SIGKILL), 0);
        QVERIFY(closeWindowsOf(closedBrowser) >= 1);

        // The faulty sessions stop pressing; the last one goes on at its pace.
        QTRY_VERIFY_WITH_TIMEOUT(browserOf(drivers[2]) == 0, 20000);
        QTest::qWait(2500);
        const int stillPressing = clicksOf(3);
        std::vector<int> faulty = {clicksOf(0), clicksOf(1), clicksOf(2)};
        QTRY_VERIFY_WITH_TIMEOUT(clicksOf(3) >= stillPressing + 5, 20000);
        QCOMPARE((std::vector<int>{clicksOf(0), clicksOf(1), clicksOf(2)}), faulty);
        for (QThread* worker : *t)
            QVERIFY(worker->isRunning());
    }

    void toggleStillWorks()
    {
        QTest::mouseClick(ui_main->bt_start, Qt::LeftButton);
        QVERIFY(!hw->start_kg);
        QTest::qWait(1500);
        const int paused = clicksOf(3);
        QTest::qWait(1500);
        QCOMPARE(clicksOf(3), paused);
        QTest::mouseClick(ui_main->bt_start, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(clicksOf(3) >= paused + 3, 20000);
    }

    void closingTheWindowEndsEverythingLeftAndTheEventLoop()
    {
        QTimer::singleShot(0, [] { window_main->close(); });
        QCOMPARE(app->exec(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(ownDescendantsNamed("chrom").empty(), 20000);
        // The event loop has ended with the workers still cycling: they are not waited for.
        for (QThread* worker : *t)
            QVERIFY(worker->isRunning());
    }
};

ZORVANTI_SHELL_TEST_MAIN(FaultsTest)
#include "test_faults.moc"
