// SPDX-License-Identifier: GPL-3.0-or-later
// The unpacked zip: zorvanti.exe shows its window with its watcher beside it, with or without a
// logo.ico, and ends with status 0, watcher too, on a close and on the session's end.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <windows.h>

#include "tests/support/process_end.h"
#include "tests/support/test_main.h"
#include "tests/windows/windows_processes.h"

namespace {

constexpr int kWindowWait = 30000;

HWND mainWindow()
{
    return ::FindWindowW(nullptr, L"Zorvanti");
}

// Only Windows' own folders: every DLL and plug-in must come from the package.
QProcessEnvironment packageOnlyEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PATH", "C:\\windows\\system32;C:\\windows");
    environment.remove("QT_PLUGIN_PATH");
    return environment;
}

}  // namespace

class WindowsPackageTest : public QObject {
    Q_OBJECT

private slots:
    void programStartsFromThePackageAndEndsWithItsWindow_data()
    {
        QTest::addColumn<bool>("withIcon");
        QTest::addColumn<bool>("sessionEnds");
        QTest::newRow("logo.ico in the working directory, window closed") << true << false;
        QTest::newRow("no logo.ico, window closed") << false << false;
        QTest::newRow("session ends") << true << true;
    }

    void programStartsFromThePackageAndEndsWithItsWindow()
    {
        QFETCH(bool, withIcon);
        QFETCH(bool, sessionEnds);
        QTemporaryDir workDir;
        QVERIFY(QDir(workDir.path()).mkdir("cookies"));
        if (withIcon)
            QVERIFY(QFile::copy(PACKAGE_DIR "/logo.ico", workDir.filePath("logo.ico")));

        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.setProcessEnvironment(packageOnlyEnvironment());
        program.setWorkingDirectory(workDir.path());
        program.start(QStringLiteral(PACKAGE_DIR "/zorvanti.exe"), QStringList());
        QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(mainWindow() != nullptr, kWindowWait);
        QTRY_VERIFY(!processesNamed(QStringLiteral("zorvanti-watch.exe")).empty());
        if (sessionEnds) {
            DWORD_PTR answer = 0;
            ::SendMessageTimeoutW(mainWindow(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF,
                                  SMTO_ABORTIFHUNG, kWindowWait, &answer);
            ::PostMessageW(mainWindow(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
        } else {
            ::PostMessageW(mainWindow(), WM_CLOSE, 0, 0);
        }
        QVERIFY(waitForEnd(program, kWindowWait));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QTRY_VERIFY(mainWindow() == nullptr);
        QTRY_VERIFY(processesNamed(QStringLiteral("zorvanti-watch.exe")).empty());
    }
};

ZORVANTI_TEST_MAIN(WindowsPackageTest)
#include "test_windows_package.moc"
