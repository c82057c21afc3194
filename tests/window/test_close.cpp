// SPDX-License-Identifier: GPL-3.0-or-later
// Closing the window with busy and idle browsers ends every one, with its profile, before the
// window has closed; a browser step still running after that delays the end only briefly.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <QCloseEvent>
#include <QDir>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "codes/cookie_store.h"
#include "engine_gui/browser_steps.h"
#include "tests/support/directory_entries.h"
#include "tests/support/earlier_steps.h"
#include "tests/support/process_table.h"
#include "tests/support/shell_test_main.h"
#include "tests/support/store_fixture.h"

using namespace zorvanti;

namespace {

constexpr int kBrowserWait = 60000;

void launchAccounts(const StoreFixture& store, const std::vector<std::string>& accounts,
                    const std::string& url)
{
    for (const auto& account : accounts)
        cookie_store::saveAccount(QString::fromStdString(account), store.cookiesOf(account));
    ui_main->ed_url->setText(QString::fromStdString(url));
    QTest::mouseClick(ui_main->bt_openWeb, Qt::LeftButton);
}

}  // namespace

class CloseTest : public QObject {
    Q_OBJECT

    StoreFixture store_;
    QTemporaryDir workDir_;
    QTemporaryDir temporary_;

private slots:
    void initTestCase()
    {
        QVERIFY(QDir(workDir_.path()).mkdir("cookies"));
        QVERIFY(QDir::setCurrent(workDir_.path()));
        qputenv("TMPDIR", QFile::encodeName(temporary_.path()));
        store_.setSaleOpen(false);
    }

    void idleAndBusySessions()
    {
        launchAccounts(store_, {"alice", "bob"}, store_.productUrl());
        QTRY_COMPARE_WITH_TIMEOUT(store_.loggedInLoads("alice"), 1, kBrowserWait);
        QTRY_COMPARE_WITH_TIMEOUT(store_.loggedInLoads("bob"), 1, kBrowserWait);
        // A second launch of every account, now on the page that never loads: busy sessions
        // after idle ones in the session list.
        launchAccounts(store_, {"carol", "dave"}, store_.hangingUrl());
        QCOMPARE(driver->size(), size_t(6));
        QTRY_COMPARE_WITH_TIMEOUT(store_.hangingLoads(), 4, kBrowserWait);
        QCOMPARE(ownBrowserMainProcesses().size(), size_t(6));
        QCOMPARE(entriesIn(temporary_.path()).size(), 6);
    }

    void closeEndsEveryBrowserBeforeTheWindowCloses()
    {
        NEEDS_EARLIER_STEP("idleAndBusySessions", driver->size() == 6);
        QElapsedTimer closing;
        closing.start();
        QVERIFY(window_main->close());
        qInfo("close took %lld ms with 4 of 6 sessions busy", closing.elapsed());
        QVERIFY(ownDescendantsNamed("chromium").empty()
                && ownDescendantsNamed("chromedriver").empty());
        QVERIFY2(entriesIn(temporary_.path()).isEmpty(),
                 qPrintable(entriesIn(temporary_.path()).join(", ")));
        // The browsers' crash handlers, in sessions of their own, follow a moment later.
        QTRY_VERIFY(ownDescendantsNamed("chrom").empty());
    }

    // Timers fire early at times (Qt's coarse ones of 2 s or more by up to 5 %): the end's wait
    // must not then wait for the step.
    void stepOutlivingTheQuitsHoldsTheEndOnlyForItsWindDown_data()
    {
        QTest::addColumn<int>("attempt");
        for (int attempt = 1; attempt <= 3; ++attempt)
            QTest::newRow(qPrintable(QStringLiteral("attempt %1").arg(attempt))) << attempt;
    }

    void stepOutlivingTheQuitsHoldsTheEndOnlyForItsWindDown()
    {
        browser_steps::StepThread thread;
        auto stepEnded = std::make_shared<std::atomic<bool>>(false);
        thread.post([stepEnded] {
            std::this_thread::sleep_for(std::chrono::seconds(8));
            *stepEnded = true;
        });
        QCloseEvent event;
        close(&event);
        QVERIFY(event.isAccepted());
        QVERIFY2(!*stepEnded, "the end waited for the step");
    }
};

ZORVANTI_SHELL_TEST_MAIN(CloseTest)
#include "test_close.moc"
