// SPDX-License-Identifier: GPL-3.0-or-later
// Ctrl+C from the console reaches platform::onEndRequested()'s handler on the main thread, not
// ending the process at once; it then ends with the status Windows gives such an end.
#include <QProcess>
#include <QtTest>

#include <windows.h>

#include "tests/support/process_end.h"
#include "tests/support/test_main.h"

namespace {

constexpr int kWait = 20000;

BOOL WINAPI ignoreRequest(DWORD)
{
    return TRUE;
}

}  // namespace

class EndRequestsTest : public QObject {
    Q_OBJECT

private slots:
    // The requests go through a console, which this program, run with pipes, may not have. Its
    // output stays where it went.
    void initTestCase()
    {
        DWORD attached = 0;
        if (::GetConsoleProcessList(&attached, 1) > 0)
            return;
        const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
        const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
        const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
        ::FreeConsole();  // Wine's stand-in for a console that has none of the console's calls
        QVERIFY(::AllocConsole());
        ::SetStdHandle(STD_INPUT_HANDLE, in);
        ::SetStdHandle(STD_OUTPUT_HANDLE, out);
        ::SetStdHandle(STD_ERROR_HANDLE, error);
    }

    // Ctrl+Break alike, where the system sends it (Wine refuses to).
    void ctrlCRunsTheHandlerThenEnds()
    {
        QProcess child;
        // On this program's console, which the request goes through to every process on it.
        child.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* arguments) {
            arguments->flags &= ~DWORD(CREATE_NO_WINDOW);
        });
        child.start(QStringLiteral(END_REQUEST_CHILD), QStringList());
        QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += child.readAllStandardOutput()).contains("ready"), kWait);

        ::SetConsoleCtrlHandler(ignoreRequest, TRUE);  // this program lets it pass
        QVERIFY(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
        QVERIFY(waitForEnd(child, kWait));
        ::SetConsoleCtrlHandler(ignoreRequest, FALSE);
        said += child.readAllStandardOutput();
        QVERIFY2(said.contains("handler ran on the main thread"), said.constData());
        QCOMPARE(quint32(child.exitCode()), quint32(STATUS_CONTROL_C_EXIT));
    }
};

ZORVANTI_TEST_MAIN(EndRequestsTest)
#include "test_end_requests.moc"
