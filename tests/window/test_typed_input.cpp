// SPDX-License-Identifier: GPL-3.0-or-later
// What the user types, wherever it enters: account names become file names and log lines, the
// URL and selector fields drive every browser. Bad input gets the message the tool has for it
// or fails that one attempt in silence; it never ends the program or hangs the window.
#include <QDir>
#include <QDirIterator>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QThread>
#include <QtTest>

#include "codes/cookie_store.h"
#include "diagnostics/failure_log.h"
#include "tests/support/driver_record.h"
#include "tests/support/earlier_steps.h"
#include "tests/support/modal_script.h"
#include "tests/support/process_table.h"
#include "tests/support/shell_test_main.h"
#include "tests/support/shown_dialogs.h"
#include "tests/support/store_fixture.h"

using namespace zorvanti;
using namespace shown;

namespace {

constexpr int kBrowserWait = 60000;

QStringList logParagraphs()
{
    return ui_main->ed_log->toPlainText().split('\n');
}

// Every file and directory under the path, so that a save gone astray shows.
// What the working folder holds but the cause log, which a failure adds a line to.
QStringList everythingUnder(const QString& path)
{
    QStringList found;
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QString log = QDir(path).filePath(diagnostics::kFileName);
    while (it.hasNext()) {
        const QString entry = it.next();
        if (entry != log)
            found.append(entry);
    }
    return found;
}

}  // namespace

class TypedInputTest : public QObject {
    Q_OBJECT

    RecordingDriverOnPath recorder_;
    StoreFixture store_;
    QTemporaryDir workDir_;

    // Find Element requests for the selector that the driver answered with an error.
    int failedFinds(const QString& selector) const
    {
        const QString find = QStringLiteral("Find Element ")
                             + QString::fromStdString(nlohmann::ordered_json{
                                 {"using", "css selector"},
                                 {"value",
                                  selector.toStdString()}}.dump());
        int failed = 0;
        for (const auto& request : recorder_.sessionCommands())
            failed += request.shown() == find && request.status != 0 && request.status != 200;
        return failed;
    }

    QStringList capture(const QString& name, const std::vector<ModalScript::Step>& answers)
    {
        ModalScript script;
        script.then(ModalScript::enterText(name));
        for (const auto& answer : answers)
            script.then(answer);
        QTest::mouseClick(ui_main->bt_add, Qt::LeftButton);
        return script.seen();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(QDir(workDir_.path()).mkdir("cookies"));
        QVERIFY(QDir::setCurrent(workDir_.path()));
        store_.setSaleOpen(false);
    }

    void accountNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("saved");
        QTest::newRow("markup") << "<b>x" << true;
        QTest::newRow("ampersand") << "a & b" << true;
        QTest::newRow("quotes") << "say \"hi\" 'now'" << true;
        QTest::newRow("blanks only") << "   " << true;
        QTest::newRow("chinese") << QStringLiteral("小号") << true;
        QTest::newRow("dot dot") << ".." << true;
        QTest::newRow("backslash") << "a\\b" << true;
        QTest::newRow("as long as a file name allows") << QString(250, 'x') << true;
        QTest::newRow("path separator") << "../../escaped" << false;
        QTest::newRow("inner separator") << "a/b" << false;
        QTest::newRow("too long for a file name") << QString(251, 'x') << false;
    }

    void accountNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, saved);
        ui_main->ed_url->setText(QString::fromStdString(store_.loginUrl("typed")));
        const QStringList before = everythingUnder(workDir_.path());
        const QStringList shown = capture(name, {ModalScript::pressOk(), ModalScript::pressOk()});
        const QString line = QStringLiteral("账号:%1 保存成功!").arg(name);
        if (saved) {
            QCOMPARE(shown, QStringList({kNameDialog, kReminder}));
            QVERIFY(QFile::exists("cookies/" + name + ".json"));
            QCOMPARE(logParagraphs().last(), line);
        } else {
            QCOMPARE(shown, QStringList({kNameDialog, kReminder, kCannotSave}));
            QCOMPARE(everythingUnder(workDir_.path()), before);
            QVERIFY(!QFile::exists(workDir_.filePath("../escaped.json")));
            QCOMPARE(diagnostics::logFilePath(), workDir_.filePath(diagnostics::kFileName));
            QVERIFY(!logParagraphs().contains(line));
        }
        QTRY_VERIFY_WITH_TIMEOUT(ownDescendantsNamed("chrom").empty(), 20000);
    }

    void urlsThatCannotBeOpened_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("blanks") << "   ";
        QTest::newRow("markup") << "<b>store</b>";
        QTest::newRow("scheme only") << "http://";
    }

    void urlsThatCannotBeOpened()
    {
        QFETCH(QString, url);
        ui_main->ed_url->setText(url);
        QCOMPARE(capture("nobody", {ModalScript::pressOk()}),
                 QStringList({kNameDialog, kNoBrowser}));
        QVERIFY(!QFile::exists("cookies/nobody.json"));
        QTRY_VERIFY_WITH_TIMEOUT(ownDescendantsNamed("chrom").empty(), 20000);
    }

    // A selector that matches nothing or is no selector at all fails every press in silence;
    // the next launch click puts a corrected selector in force for the running workers too.
    void badSelectorsFailInSilenceUntilCorrected()
    {
        QDir("cookies").removeRecursively();
        QVERIFY(QDir().mkdir("cookies"));
        cookie_store::saveAccount("zed", store_.cookiesOf("zed"));
        ui_main->ed_url->setText(QString::fromStdString(store_.productUrl()));
        ui_main->ed_css->setText("#[<b>");
        QTest::mouseClick(ui_main->bt_openWeb, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(store_.loggedInLoads("zed"), 1, kBrowserWait);
        QTest::mouseClick(ui_main->bt_start, Qt::LeftButton);
        // Presses tried, each failed at the driver: none reached the store, none was logged.
        QTRY_VERIFY_WITH_TIMEOUT(failedFinds("#[<b>") >= 3, kBrowserWait);
        QCOMPARE(store_.buyClicks("zed"), 0);
        QVERIFY(!ui_main->ed_log->toPlainText().contains(QStringLiteral("账号:zed")));

        ui_main->ed_css->clear();  // the default selector
        QTest::mouseClick(ui_main->bt_openWeb, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(store_.pressingTabs("zed"), 2, kBrowserWait);
        QCOMPARE(ui_main->ed_css->text(), QString());
        // The first worker could not read the button before: its first-start line came now.
        const QString firstStart = QStringLiteral("账号:zed 现在开始点击%1按钮,祝您好运!")
                                       .arg(StoreFixture::kBuyButtonText);
        QTRY_COMPARE(logParagraphs().count(firstStart), 2);
    }

    void blankUrlEndsOnlyTheNewWorkers()
    {
        NEEDS_EARLIER_STEP("badSelectorsFailInSilenceUntilCorrected", t->size() == 2);
        ui_main->ed_url->setText("   ");
        QTest::mouseClick(ui_main->bt_openWeb, Qt::LeftButton);
        QCOMPARE(t->size(), size_t(3));
        QTRY_VERIFY_WITH_TIMEOUT(t->back()->isFinished(), kBrowserWait);
        const int presses = store_.buyClicks("zed");
        QTRY_VERIFY_WITH_TIMEOUT(store_.buyClicks("zed") >= presses + 4, kBrowserWait);
        QVERIFY(t->at(0)->isRunning() && t->at(1)->isRunning());
    }

    void cleanupTestCase()
    {
        window_main->close();
        QTRY_VERIFY_WITH_TIMEOUT(ownDescendantsNamed("chrom").empty(), 20000);
    }
};

ZORVANTI_SHELL_TEST_MAIN(TypedInputTest)
#include "test_typed_input.moc"
