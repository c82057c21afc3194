// SPDX-License-Identifier: GPL-3.0-or-later
// While a browser step runs, the window handles its events and holds back input meant for it,
// delivered in order afterwards; a close from the window system is taken at once and ends every
// browser. Clicks go through the window as the system's do; also built for Wine.
#include <atomic>
#include <functional>

#include <QDir>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include "codes/cookie_store.h"
#include "engine_gui/browser_steps.h"
#include "tests/support/modal_script.h"
#include "tests/support/shell_test_main.h"
#include "tests/support/shown_dialogs.h"
#include "tests/support/store_fixture.h"

#ifdef Q_OS_WIN
#include <windows.h>

#include "tests/windows/linux_processes.h"
#else
#include <unistd.h>

#include "tests/support/process_table.h"
#include "tests/support/x11_windows.h"
#endif

using namespace zorvanti;
using namespace shown;

namespace {

constexpr int kBrowserWait = 90000;
const std::vector<std::string> kAccounts = {"alice", "bob"};

// A click as the window system gives it: to the window, where the widget is.
void clickOn(QWidget* widget)
{
    QTest::mouseClick(window_main->windowHandle(), Qt::LeftButton, Qt::KeyboardModifiers(),
                      widget->mapTo(window_main, widget->rect().center()));
}

// The window manager's request to close the window, as its close box sends it.
void closeFromTheWindowSystem()
{
#ifdef Q_OS_WIN
    ::PostMessageW(reinterpret_cast<HWND>(window_main->winId()), WM_CLOSE, 0, 0);
#else
    closeWindowsOf(::getpid());
#endif
}

// Under Wine no job reaches a Linux driver, so one busy with a page when its session quits stays.
bool driverOutOfReachWhenBusy()
{
#ifdef Q_OS_WIN
    const HMODULE system = ::GetModuleHandleW(L"ntdll.dll");
    return system && ::GetProcAddress(system, "wine_get_version");
#else
    return false;
#endif
}

bool browsersLeft()
{
#ifdef Q_OS_WIN
    return !ownLinuxProcessesNamed("chrom").isEmpty();
#else
    return !ownDescendantsNamed("chrom").empty();
#endif
}

int loggedInLoadsOfEveryAccount(const StoreFixture& store, int loads)
{
    int accounts = 0;
    for (const auto& account : kAccounts)
        accounts += store.loggedInLoads(account) == loads ? 1 : 0;
    return accounts;
}

// Runs `input` once, the next time the GUI thread handles events: inside the next handler's step.
class DuringTheStep {
public:
    explicit DuringTheStep(std::function<void()> input)
    {
        QTimer::singleShot(0, [this, input] {
            stepUnderWay_ = browser_steps::stepsUnderWay() > 0;
            input();
            ran_ = true;
        });
    }
    bool ran() const { return ran_; }
    bool stepUnderWay() const { return stepUnderWay_; }

private:
    bool ran_ = false;
    bool stepUnderWay_ = false;
};

}  // namespace

class BusyWindowTest : public QObject {
    Q_OBJECT

    StoreFixture store_;
    QTemporaryDir workDir_;

private slots:
    void initTestCase()
    {
#ifdef Q_OS_WIN
        // chromedriver.exe there is a link to Debian's /usr/bin/chromedriver.
        qputenv("PATH",
                QDir::toNativeSeparators(QStringLiteral("Z:" WINE_CHROMEDRIVER_DIR)).toLocal8Bit()
                    + ';' + qgetenv("PATH"));
#endif
        QVERIFY(QDir(workDir_.path()).mkdir("cookies"));
        QVERIFY(QDir::setCurrent(workDir_.path()));
        for (const auto& account : kAccounts)
            cookie_store::saveAccount(QString::fromStdString(account), store_.cookiesOf(account));
        store_.setSaleOpen(false);
        QVERIFY(QTest::qWaitForWindowExposed(window_main));
    }

    void threeClicksOnLaunchGiveThreeLaunches()
    {
        const QString url = QString::fromStdString(store_.productUrl());
        ui_main->ed_url->setText(url);
        size_t sessionsMeanwhile = 0;
        DuringTheStep input([&sessionsMeanwhile] {
            clickOn(ui_main->bt_openWeb);
            clickOn(ui_main->bt_openWeb);
            QTest::keyClicks(ui_main->ed_url, "typed");
            sessionsMeanwhile = driver->size();
        });
        clickOn(ui_main->bt_openWeb);
        QVERIFY(input.ran() && input.stepUnderWay());
        // Nothing of the input took effect while the first account's browser started.
        QCOMPARE(sessionsMeanwhile, size_t(0));

        QTRY_COMPARE_WITH_TIMEOUT(driver->size(), 3 * kAccounts.size(), kBrowserWait);
        QTRY_COMPARE_WITH_TIMEOUT(loggedInLoadsOfEveryAccount(store_, 3), int(kAccounts.size()),
                                  kBrowserWait);
        // Typed after the clicks, the text came after their launches: all three used the URL.
        QTRY_COMPARE(ui_main->ed_url->text(), url + "typed");
        ui_main->ed_url->setText(url);
    }

    void clickOnAddWhileTheCapturesBrowserClosesAsksForAName()
    {
        ui_main->ed_url->setText(QString::fromStdString(store_.loginUrl("carol")));
        std::unique_ptr<DuringTheStep> input;
        const auto connection =
            QObject::connect(ms, &Myignals::log_add, [&input](const QString& line) {
                if (line == QStringLiteral("账号:carol 保存成功!"))
                    input = std::make_unique<DuringTheStep>([] { clickOn(ui_main->bt_add); });
            });
        ModalScript script;
        script.then(ModalScript::enterText("carol"));
        script.then(ModalScript::pressOk());
        script.then(ModalScript::cancel());
        clickOn(ui_main->bt_add);
        QObject::disconnect(connection);
        QVERIFY(input && input->ran() && input->stepUnderWay());
        QTRY_COMPARE(script.seen(), QStringList({kNameDialog, kReminder, kNameDialog}));
        QVERIFY(QFile::exists("cookies/carol.json"));
    }

    // Held while the capture's browser starts, a click and typing meet the reminder the step
    // ends in: the box blocks the window, so they never reach it, then or after.
    void inputHeldDuringAStepDoesNotReachAWindowABoxBlocks()
    {
        const QString url = QString::fromStdString(store_.loginUrl("erin"));
        ui_main->ed_url->setText(url);
        DuringTheStep input([] {
            clickOn(ui_main->bt_add);
            QTest::keyClicks(ui_main->ed_url, "typed");
        });
        QStringList seenUnderTheBox;
        QString urlUnderTheBox;
        ModalScript script;
        script.then(ModalScript::enterText("erin"));
        script.then([&](QWidget* modal) {
            // A bounded wait that shows that nothing happens while the box is up.
            constexpr int kBoxUpMs = 500;
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box);
            QTimer::singleShot(kBoxUpMs, box, [&, box] {
                seenUnderTheBox = script.seen();
                urlUnderTheBox = ui_main->ed_url->text();
                box->button(QMessageBox::Ok)->click();
            });
            box->exec();
        });
        clickOn(ui_main->bt_add);
        QVERIFY(input.ran() && input.stepUnderWay());
        QCOMPARE(seenUnderTheBox, QStringList({kNameDialog, kReminder}));
        QCOMPARE(urlUnderTheBox, url);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists("cookies/erin.json"), kBrowserWait);
        QTRY_COMPARE(browser_steps::stepsUnderWay(), 0);
        QCOMPARE(script.seen(), QStringList({kNameDialog, kReminder}));
        QCOMPARE(ui_main->ed_url->text(), url);
    }

    // Last: the close ends the program's browsers for good.
    void closeFromTheWindowSystemIsTakenAtOnce()
    {
        if (driverOutOfReachWhenBusy()) {
            // There the window is closed while no step runs.
            closeFromTheWindowSystem();
            QTRY_VERIFY(!window_main->isVisible());
            QTRY_VERIFY_WITH_TIMEOUT(!browsersLeft(), 20000);
            QSKIP("under Wine the driver of a session busy with a page outlives its quit");
        }
        ui_main->ed_url->setText(QString::fromStdString(store_.hangingUrl()));
        const int hangingBefore = store_.hangingLoads();
        int stepsAtTheClose = -1;
        QTimer closeOnceItHangs;
        QObject::connect(&closeOnceItHangs, &QTimer::timeout, [&] {
            if (stepsAtTheClose < 0 && store_.hangingLoads() > hangingBefore) {
                stepsAtTheClose = browser_steps::stepsUnderWay();
                closeFromTheWindowSystem();
            }
        });
        closeOnceItHangs.start(20);
        ModalScript script;
        script.then(ModalScript::enterText("dave"));
        clickOn(ui_main->bt_add);
        closeOnceItHangs.stop();
        QVERIFY(stepsAtTheClose > 0);
        QVERIFY(!window_main->isVisible());
        QCOMPARE(script.seen(), QStringList({kNameDialog}));
        QTRY_VERIFY_WITH_TIMEOUT(!browsersLeft(), 20000);
    }
};

ZORVANTI_SHELL_TEST_MAIN(BusyWindowTest)
#include "test_busy_window.moc"
