// SPDX-License-Identifier: GPL-3.0-or-later
// The browser asked for its version as the program starts: the first launch takes that answer
// instead of asking again, unless the browser was replaced since.
#include <string>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "driver_install/browser_install.h"
#include "driver_install/browser_probe.h"
#include "tests/support/test_files.h"
#include "tests/support/test_main.h"

namespace {

// A Google Chrome that notes each time it is run, one line each, in `runs`.
QByteArray browserScript(const std::string& version, const QString& runs,
                         const QByteArray& more = QByteArray())
{
    return "#!/bin/sh\n" + more + "echo run >> '" + QFile::encodeName(runs)
           + "'\necho 'Google Chrome " + QByteArray::fromStdString(version) + " '\n";
}

void writeProgram(const QString& path, const QByteArray& content)
{
    writeFile(path, content);
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

}  // namespace

class BrowserProbeTest : public QObject {
    Q_OBJECT

private slots:
    void answerKeptUntilTheBrowserIsReplaced_data()
    {
        QTest::addColumn<bool>("replaced");  // after the probe ahead, before the launch
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("runs");  // of the browser, in all
        QTest::newRow("the same browser") << false << "131.0.6778.85" << 1;
        QTest::newRow("replaced since") << true << "132.0.6834.57" << 2;
    }
    void answerKeptUntilTheBrowserIsReplaced()
    {
        QFETCH(bool, replaced);
        QFETCH(QString, version);
        QFETCH(int, runs);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString browser = home.filePath("google-chrome");
        const QString runsFile = home.filePath("runs");
        writeProgram(browser, browserScript("131.0.6778.85", runsFile));
        const QByteArray oldPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(home.path()));
        driver_install::probeBrowserAhead();
        const int runsAhead = fileContent(runsFile).count('\n');
        if (replaced)  // longer, so that it is another file whatever the clock says
            writeProgram(browser, browserScript("132.0.6834.57", runsFile, "# updated\n"));
        QString problem;
        const auto found = driver_install::browserStartedBy(QString(), problem);
        qputenv("PATH", oldPath);
        QCOMPARE(runsAhead, 1);
        QVERIFY2(found, qPrintable(problem));
        QCOMPARE(found->version.text(), version);
        QCOMPARE(fileContent(runsFile).count('\n'), runs);
    }
};

ZORVANTI_TEST_MAIN(BrowserProbeTest)
#include "test_browser_probe.moc"
