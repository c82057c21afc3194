// SPDX-License-Identifier: GPL-3.0-or-later
// A browser step that hangs does not hold the program: the GUI thread answers, a close or SIGTERM
// ends it within seconds, and nothing stays. The test adopts the program's orphans.
#include <algorithm>
#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "codes/cookie_store.h"
#include "tests/support/directory_entries.h"
#include "tests/support/driver_record.h"
#include "tests/support/process_table.h"
#include "tests/support/store_fixture.h"
#include "tests/support/test_main.h"

namespace {

constexpr int kBrowserWait = 60000;
constexpr int kEndWait = 10000;
constexpr int kEchoWait = 5000;
constexpr int kEchoes = 10;
// The guardian's whole round: ask, wait, kill, wait, delete.
constexpr int kCleanUpWait = 10000;
const QByteArray kHeldNewSession = "POST /session 600000";

struct NewSessions {
    int held = 0;
    int answered = 0;
    int asked() const { return held + answered; }
};

// From one reading of the record: a request read twice may have been answered in between.
NewSessions newSessions(const RecordingDriverOnPath& recorder)
{
    NewSessions count;
    for (const auto& request : recorder.sessionCommands())
        if (request.command() == "New Session")
            ++(request.status != 0 ? count.answered : count.held);
    return count;
}

// Browsers start one after the other: the third session's driver (version probes do not count)
// never answers New Session, so the later ones never start.
constexpr int kHeldLaunchEntry = 3;

// A chromedriver in front of the recording driver that stalls New Session in that entry's driver.
void putThirdDriverHeldOnPath(const QTemporaryDir& directory)
{
    QVERIFY(QDir(directory.path()).mkdir("bin"));
    QFile script(directory.filePath("bin/chromedriver"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    const QByteArray startMarks = QFile::encodeName(directory.filePath("started"));
    script.write("#!/bin/sh\n"
                 "if [ \"$1\" != --version ]; then\n"
                 "    n=0\n"
                 "    for i in 1 2 3; do\n"
                 "        if mkdir '" + startMarks + "'$i 2>/dev/null; then n=$i; break; fi\n"
                 "    done\n"
                 "    if [ $n = " + QByteArray::number(kHeldLaunchEntry) + " ]; then\n"
                 "        ZORVANTI_DRIVER_DELAY='" + kHeldNewSession + "'; export ZORVANTI_DRIVER_DELAY\n"
                 "    fi\n"
                 "fi\n"
                 "exec '" ZORVANTI_RECORDING_DRIVER "' \"$@\"\n");
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("PATH", QFile::encodeName(directory.filePath("bin")) + ':' + qgetenv("PATH"));
}

}  // namespace

class HangsTest : public QObject {
    Q_OBJECT

    StoreFixture store_;

private slots:
    void initTestCase()
    {
        QVERIFY(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0);
        store_.setSaleOpen(false);
    }

    void endDuringAHang_data()
    {
        QTest::addColumn<QString>("hang");
        QTest::addColumn<int>("signal");  // 0: the window is closed
        for (const char* hang : {"capture page never loads", "New Session never answers",
                                 "launch of 8, the third driver never answers"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1, close").arg(hang))) << hang << 0;
            QTest::newRow(qPrintable(QStringLiteral("%1, SIGTERM").arg(hang))) << hang << SIGTERM;
        }
    }

    void endDuringAHang()
    {
        QFETCH(QString, hang);
        QFETCH(int, signal);
        QTemporaryDir workDir;
        QTemporaryDir temporary;
        QTemporaryDir runtime;
        QTemporaryDir wrapper;
        QVERIFY(QDir(workDir.path()).mkdir("cookies"));
        const QByteArray path = qgetenv("PATH");
        const int accounts = hang.startsWith("launch of 8") ? 8 : 1;
        for (int i = 0; i < accounts; ++i)
            cookie_store::saveAccount(QStringLiteral("account%1").arg(i),
                                      store_.cookiesOf("account" + std::to_string(i)),
                                      workDir.filePath("cookies"));
        const int started = accounts == 1 ? 1 : kHeldLaunchEntry;  // browsers asked for
        RecordingDriverOnPath recorder(hang.startsWith("New Session") ? kHeldNewSession
                                                                      : QByteArray());
        if (hang.startsWith("launch of 8"))
            putThirdDriverHeldOnPath(wrapper);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        qputenv("PATH", path);
        environment.insert("TMPDIR", temporary.path());
        environment.insert("XDG_RUNTIME_DIR", runtime.path());
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            environment.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess program;
        program.setProcessEnvironment(environment);
        program.setWorkingDirectory(workDir.path());
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(ZORVANTI_STDIN_COMMANDS), QStringList());
        QVERIFY(program.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(program.canReadLine(), 30000);
        QCOMPARE(program.readLine(), QByteArray("event loop running\n"));

        if (hang.startsWith("capture")) {
            const int hangingBefore = store_.hangingLoads();
            program.write("url " + QByteArray::fromStdString(store_.hangingUrl())
                          + "\ncapture carol\n");
            QTRY_COMPARE_WITH_TIMEOUT(store_.hangingLoads(), hangingBefore + 1, kBrowserWait);
        } else {
            program.write("url " + QByteArray::fromStdString(store_.productUrl()) + "\nlaunch\n");
            QTRY_COMPARE_WITH_TIMEOUT(newSessions(recorder).asked(), started, kBrowserWait);
            QTRY_COMPARE_WITH_TIMEOUT(newSessions(recorder).answered, started - 1, kBrowserWait);
        }

        // Meanwhile the GUI thread handles its events: what it is asked to log comes back.
        program.readAllStandardOutput();
        qint64 longestEcho = 0;
        for (int i = 0; i < kEchoes; ++i) {
            QElapsedTimer echo;
            echo.start();
            program.write("echo handling\n");
            QByteArray output;
            while (!output.contains("handling\n") && program.waitForReadyRead(kEchoWait))
                output += program.readAllStandardOutput();
            QVERIFY(output.contains("handling\n"));
            longestEcho = std::max(longestEcho, echo.elapsed());
        }
        qInfo("%s: the GUI thread answered within %lld ms", qPrintable(hang), longestEcho);
        if (!hang.startsWith("capture"))  // no later browser started meanwhile
            QCOMPARE(newSessions(recorder).asked(), started);

        QElapsedTimer ending;
        ending.start();
        if (signal == 0)
            program.write("close\n");
        else
            QCOMPARE(::kill(static_cast<pid_t>(program.processId()), signal), 0);
        QVERIFY(program.waitForFinished(kEndWait));
        qInfo("%s: ended %lld ms after the request", qPrintable(hang), ending.elapsed());
        if (signal == 0) {
            QCOMPARE(program.exitStatus(), QProcess::NormalExit);
            QCOMPARE(program.exitCode(), 0);
        } else {
            QCOMPARE(program.exitStatus(), QProcess::CrashExit);
            QCOMPARE(program.exitCode(), signal);
        }
        QTRY_VERIFY_WITH_TIMEOUT(descendantsOf(::getpid()).empty(), kCleanUpWait);
        QTRY_VERIFY2_WITH_TIMEOUT(entriesIn(temporary.path()).isEmpty(),
                                  qPrintable(entriesIn(temporary.path()).join(", ")), kCleanUpWait);
    }
};

ZORVANTI_TEST_MAIN(HangsTest)
#include "test_hangs.moc"
