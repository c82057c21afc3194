// SPDX-License-Identifier: GPL-3.0-or-later
// The main window on Windows: boxes name folders the Windows way, and while the window is up the
// program keeps the running mark its installer looks for.
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <windows.h>

#include "main.h"
#include "tests/support/modal_script.h"
#include "tests/support/shell_test_main.h"
#include "tests/support/shown_dialogs.h"

using namespace zorvanti;

class ShellWindowsTest : public QObject {
    Q_OBJECT

private slots:
    void missingCookiesFolderNamedWithBackslashes()
    {
        QTemporaryDir workDir;
        QVERIFY(QDir::setCurrent(workDir.path()));
        ModalScript script;
        script.then(ModalScript::pressOk());
        QTest::mouseClick(ui_main->bt_openWeb, Qt::LeftButton);
        const QString folder = QDir::toNativeSeparators(workDir.path() + "/cookies");
        QVERIFY(folder.contains('\\'));
        QCOMPARE(script.seen(), QStringList{shown::kNoCookiesDirectory + folder});
    }

    void installerSeesTheProgramRunning()
    {
        HANDLE mark = ::OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\Zorvanti");
        QVERIFY(mark);
        ::CloseHandle(mark);
    }
};

ZORVANTI_SHELL_TEST_MAIN(ShellWindowsTest)
#include "test_shell_windows.moc"
