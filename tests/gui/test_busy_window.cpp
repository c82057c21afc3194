// While a browser starts, the main window goes on attending to its events but takes no input:
// clicks and typing meant for it are dropped, as a modal box over it would drop them. Once the
// launch is done, the window takes input again.
#include <QDir>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

#include "codes/cookie_store.h"
#include "tests/support/driver_record.h"
#include "tests/support/modal_script.h"
#include "tests/support/process_table.h"
#include "tests/support/shell_test_main.h"
#include "tests/support/store_fixture.h"

using namespace zorvanti;

namespace {

// New Session is held this long, and the window is tried once it is under way.
constexpr int kHeldMs = 3000;
constexpr int kTickMs = 50;
constexpr int kTriedAtTick = 20;

}  // namespace

class BusyWindowTest : public QObject {
    Q_OBJECT

    StoreFixture store_;
    QTemporaryDir workDir_;

private slots:
    void initTestCase()
    {
        QVERIFY(QDir(workDir_.path()).mkdir("cookies"));
        QVERIFY(QDir::setCurrent(workDir_.path()));
        cookie_store::saveAccount("alice", store_.cookiesOf("alice"));
        store_.setSaleOpen(false);
    }

    void windowTakesNoInputWhileABrowserStarts()
    {
        RecordingDriverOnPath heldNewSession("POST /session " + QByteArray::number(kHeldMs));
        const QString url = QString::fromStdString(store_.productUrl());
        ui_main->ed_url->setText(url);
        ModalScript script;  // a dialog the add button opened would show here

        int ticks = 0;
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, [&ticks] {
            if (++ticks != kTriedAtTick)
                return;
            QTest::mouseClick(ui_main->bt_start, Qt::LeftButton);
            QTest::mouseClick(ui_main->bt_add, Qt::LeftButton);
            QTest::keyClicks(ui_main->ed_url, "typed");
        });
        probe.start(kTickMs);
        QTest::mouseClick(ui_main->bt_openWeb, Qt::LeftButton);
        probe.stop();

        QVERIFY2(ticks > kTriedAtTick, qPrintable(QString::number(ticks)));
        QCOMPARE(driver->size(), size_t(1));
        QCOMPARE(ui_main->ed_url->text(), url);
        QCOMPARE(script.seen(), QStringList());
        QVERIFY(!ui_main->ed_log->toPlainText().contains(QStringLiteral("请先点击启动浏览器!")));
        QVERIFY(!hw->start_kg.load());
        QCOMPARE(ui_main->bt_start->text(), QStringLiteral("3.全部开始"));

        QTest::mouseClick(ui_main->bt_start, Qt::LeftButton);
        QVERIFY(hw->start_kg.load());
        QTest::mouseClick(ui_main->bt_start, Qt::LeftButton);
        QVERIFY(!hw->start_kg.load());
    }

    void closingEndsEveryBrowser()
    {
        QVERIFY(window_main->close());
        QTRY_VERIFY_WITH_TIMEOUT(ownDescendantsNamed("chrom").empty(), 20000);
    }
};

ZORVANTI_SHELL_TEST_MAIN(BusyWindowTest)
#include "test_busy_window.moc"
