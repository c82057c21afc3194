// SPDX-License-Identifier: GPL-3.0-or-later
// Every failure behind a fixed box, and every worker set-up that fails, writes one line with its
// cause on standard error, naming the account where there is one, also when the driver's message
// has several lines; the boxes stay as they are.
#include <unistd.h>

#include <QDir>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "codes/cookie_store.h"
#include "tests/support/modal_script.h"
#include "tests/support/process_table.h"
#include "tests/support/shell_test_main.h"
#include "tests/support/shown_dialogs.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/store_fixture.h"
#include "tests/support/test_files.h"

using namespace zorvanti;
using namespace shown;

namespace {

constexpr int kBrowserWait = 60000;

QStringList linesStartingWith(const QString& text, const QString& prefix)
{
    QStringList found;
    for (const QString& line : text.split('\n'))
        if (line.startsWith(prefix))
            found << line;
    return found;
}

}  // namespace

class FailureCausesTest : public QObject {
    Q_OBJECT

    StdoutCapture errors_{STDERR_FILENO};
    StoreFixture store_;

private slots:
    void initTestCase() { store_.setSaleOpen(false); }

    void causeLines_data()
    {
        QTest::addColumn<QString>("action");  // "launch" or "capture NAME"
        QTest::addColumn<bool>("cookiesDirectory");
        QTest::addColumn<QString>("file");  // "NAME=CONTENT" put in cookies/, an account's
                                            // name for its saved login, or ""
        QTest::addColumn<bool>("driver");   // whether chromedriver is on PATH
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<QString>("line");       // the line's start; a cause follows
        QTest::addColumn<bool>("severalLines");  // whether the driver's message has line breaks

        const QString noDriver = QStringLiteral("no Chrome found: no google-chrome, ");
        QTest::newRow("launch: no cookies directory")
            << "launch" << false << "" << true << QStringList{kNoCookiesDirectory}
            << "the accounts could not be listed: " << false;
        QTest::newRow("launch: no driver")
            << "launch" << true << "alice" << false << QStringList{kNoBrowser}
            << "账号:alice the browser could not be started: " + noDriver << false;
        QTest::newRow("capture: no driver")
            << "capture frank" << true << "" << false << QStringList{kNameDialog, kNoBrowser}
            << "账号:frank the capture's browser could not be opened: " + noDriver << false;
        QTest::newRow("capture: no cookies directory")
            << "capture erin" << false << "" << true
            << QStringList{kNameDialog, kReminder, kCannotSave}
            << "账号:erin the login could not be saved: " << false;
        QTest::newRow("set-up: not JSON")
            << "launch" << true << "bad.json=not json" << true << QStringList()
            << "账号:bad the browser could not be logged in: " << false;
        QTest::newRow("set-up: an object, not an array")
            << "launch" << true << "object.json={}" << true << QStringList()
            << "账号:object the browser could not be logged in: " << false;
        QTest::newRow("set-up: an entry without its cookie file")
            << "launch" << true << "notes.txt=" << true << QStringList()
            << "账号:notes the browser could not be logged in: " << false;
        // The driver adds "(Session info: ...)" on a line of its own.
        QTest::newRow("set-up: a cookie of another domain")
            << "launch" << true
            << "other.json=[{\"domain\": \"other.example\", \"name\": \"a\", \"path\": \"/\", "
               "\"value\": \"b\"}]"
            << true << QStringList() << "账号:other the browser could not be logged in: " << true;
    }

    void causeLines()
    {
        QFETCH(QString, action);
        QFETCH(bool, cookiesDirectory);
        QFETCH(QString, file);
        QFETCH(bool, driver);
        QFETCH(QStringList, boxes);
        QFETCH(QString, line);
        QFETCH(bool, severalLines);

        QTemporaryDir workDir;
        QVERIFY(QDir::setCurrent(workDir.path()));
        if (cookiesDirectory)
            QVERIFY(QDir().mkdir("cookies"));
        if (file.contains('='))
            writeFile("cookies/" + file.section('=', 0, 0), file.section('=', 1).toUtf8());
        else if (!file.isEmpty())
            cookie_store::saveAccount(file, store_.cookiesOf(file.toStdString()));
        const QByteArray path = qgetenv("PATH");
        if (!driver) {
            QVERIFY(QDir().mkdir("bin"));
            qputenv("PATH", QFile::encodeName(workDir.filePath("bin")));
        }
        const int before = errors_.text().size();

        ModalScript script;
        if (action == "launch") {
            ui_main->ed_url->setText(QString::fromStdString(store_.productUrl()));
            for (int i = 0; i < boxes.size(); ++i)
                script.then(ModalScript::pressOk());
            QTest::mouseClick(ui_main->bt_openWeb, Qt::LeftButton);
        } else {
            const QString name = action.section(' ', 1);
            ui_main->ed_url->setText(QString::fromStdString(store_.loginUrl(name.toStdString())));
            script.then(ModalScript::enterText(name));
            for (int i = 1; i < boxes.size(); ++i)
                script.then(ModalScript::pressOk());
            QTest::mouseClick(ui_main->bt_add, Qt::LeftButton);
        }
        qputenv("PATH", path);

        QStringList seen = script.seen();
        if (!boxes.isEmpty() && boxes.first() == kNoCookiesDirectory)
            seen.first() = seen.first().left(kNoCookiesDirectory.size());
        QCOMPARE(seen, boxes);
        QTRY_VERIFY_WITH_TIMEOUT(!linesStartingWith(errors_.text().mid(before), line).isEmpty(),
                                 kBrowserWait);
        const QStringList written = linesStartingWith(errors_.text().mid(before), line);
        QCOMPARE(written.size(), 1);
        QVERIFY2(written.first().size() > line.size() || line.endsWith(QStringLiteral("PATH")),
                 qPrintable(written.first()));
        if (severalLines)
            QVERIFY2(written.first().contains(" | "), qPrintable(written.first()));
        // No line goes on from another: each begins with its own words.
        for (const QString& any : errors_.text().mid(before).split('\n'))
            QVERIFY2(!any.startsWith(' ') && !any.startsWith('('), qPrintable(any));
    }

    void closingEndsEveryBrowser()
    {
        QVERIFY(window_main->close());
        QTRY_VERIFY_WITH_TIMEOUT(ownDescendantsNamed("chrom").empty(), 20000);
    }
};

ZORVANTI_SHELL_TEST_MAIN(FailureCausesTest)
#include "test_failure_causes.moc"
