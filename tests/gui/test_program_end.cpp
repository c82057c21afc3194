// However the program ends (asked to by a signal, killed outright, its display gone) with two
// browsers open, nothing it started stays: no driver, no browser, nothing in the temporary
// directory, also when that is given as a path relative to the working directory.
//
// The test process adopts the orphans of the program, so that whatever the program leaves
// behind still shows among the test's descendants.
#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

#include <QDir>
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
// The guardian's whole round: ask, wait, kill, wait, delete.
constexpr int kCleanUpWait = 10000;
const std::vector<std::string> kAccounts = {"alice", "bob"};

QStringList describe(const std::vector<ProcessEntry>& processes)
{
    QStringList names;
    for (const auto& entry : processes)
        names.append(
            QStringLiteral("%1 %2").arg(entry.pid).arg(QString::fromStdString(entry.name)));
    return names;
}

// A virtual display of its own, which the test can end.
class PrivateDisplay {
public:
    bool start()
    {
        server_.setProgram(QStringLiteral("Xvfb"));
        server_.setArguments(
            {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x800x24"});
        server_.setStandardErrorFile(QProcess::nullDevice());
        server_.start();
        if (!server_.waitForStarted(10000))
            return false;
        QByteArray number;
        while (!number.contains('\n') && server_.waitForReadyRead(10000))
            number += server_.readAllStandardOutput();
        name_ = ':' + QString::fromLatin1(number.trimmed());
        return number.contains('\n');
    }
    void end()
    {
        server_.kill();
        server_.waitForFinished();
    }
    ~PrivateDisplay() { end(); }
    QString name() const { return name_; }

private:
    QProcess server_;
    QString name_;
};

// The sessions deleted with the driver's answer, before the program went.
int answeredDeletes(const RecordingDriverOnPath& recorder)
{
    int count = 0;
    for (const auto& request : recorder.sessionCommands())
        if (request.command() == "Delete Session" && request.status != 0)
            ++count;
    return count;
}

}  // namespace

class ProgramEndTest : public QObject {
    Q_OBJECT

    StoreFixture store_;

private slots:
    void initTestCase()
    {
        QVERIFY(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0);
        store_.setSaleOpen(false);
    }

    void endings_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<int>("signal");
        QTest::newRow("window closed") << "close" << 0;
        QTest::newRow("SIGTERM") << "signal" << SIGTERM;
        QTest::newRow("SIGINT") << "signal" << SIGINT;
        QTest::newRow("SIGHUP") << "signal" << SIGHUP;
        QTest::newRow("SIGTERM during a capture") << "signal during a capture" << SIGTERM;
        QTest::newRow("SIGKILL") << "killed" << SIGKILL;
        QTest::newRow("SIGKILL, temporary directory relative") << "killed, relative" << SIGKILL;
        QTest::newRow("display's server ended") << "display" << 0;
    }

    void endings()
    {
        QFETCH(QString, ending);
        QFETCH(int, signal);
        QTemporaryDir workDir;
        QTemporaryDir temporary;
        QVERIFY(QDir(workDir.path()).mkdir("cookies"));
        for (const auto& account : kAccounts)
            cookie_store::saveAccount(QString::fromStdString(account), store_.cookiesOf(account),
                                      workDir.filePath("cookies"));

        QTemporaryDir runtime;
        RecordingDriverOnPath recorder;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TMPDIR", temporary.path());
        QString temporaryPath = temporary.path();
        if (ending.endsWith(", relative")) {
            QVERIFY(QDir(workDir.path()).mkdir("tmp"));
            environment.insert("TMPDIR", "tmp");
            temporaryPath = workDir.filePath("tmp");
        }
        environment.insert("XDG_RUNTIME_DIR", runtime.path());
        PrivateDisplay display;
        if (ending == "display") {
            QVERIFY(display.start());
            environment.insert("DISPLAY", display.name());
            environment.insert("QT_QPA_PLATFORM", "xcb");
        } else if (QGuiApplication::platformName() != QLatin1String("xcb")) {
            environment.insert("QT_QPA_PLATFORM", "offscreen");
        }

        QProcess program;
        program.setProcessEnvironment(environment);
        program.setWorkingDirectory(workDir.path());
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(ZORVANTI_STDIN_COMMANDS), QStringList());
        QVERIFY(program.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(program.canReadLine(), 30000);
        QCOMPARE(program.readLine(), QByteArray("event loop running\n"));

        const int loadsBefore = store_.loggedInLoads("alice") + store_.loggedInLoads("bob");
        program.write("url " + QByteArray::fromStdString(store_.productUrl()) + "\nlaunch\n");
        QTRY_COMPARE_WITH_TIMEOUT(store_.loggedInLoads("alice") + store_.loggedInLoads("bob"),
                                  loadsBefore + 2, kBrowserWait);
        size_t browsers = kAccounts.size();
        if (ending == "signal during a capture") {
            const int anonymousBefore = store_.anonymousLoads();
            program.write("capture carol\n");
            QTRY_COMPARE_WITH_TIMEOUT(store_.anonymousLoads(), anonymousBefore + 1, kBrowserWait);
            ++browsers;
        }
        QCOMPARE(ownBrowserMainProcesses().size(), browsers);
        // A private folder each.
        QCOMPARE(entriesIn(temporaryPath).size(), int(browsers));

        if (ending == "display")
            display.end();
        else if (ending == "close")
            program.write("close\n");
        else
            QCOMPARE(::kill(static_cast<pid_t>(program.processId()), signal), 0);
        QVERIFY(program.waitForFinished(30000));

        if (ending.startsWith("signal")) {
            // Ended the way a window close ends it, and then by the signal: every session was
            // deleted before the program went. (Its processes finish ending a moment later, the
            // browsers' crash handlers, of sessions of their own, after their browsers.)
            QCOMPARE(program.exitStatus(), QProcess::CrashExit);
            QCOMPARE(program.exitCode(), signal);
            QCOMPARE(answeredDeletes(recorder), int(browsers));
            QVERIFY2(entriesIn(temporaryPath).isEmpty(),
                     qPrintable(entriesIn(temporaryPath).join(", ")));
        }
        QTRY_VERIFY2_WITH_TIMEOUT(descendantsOf(::getpid()).empty(),
                                  qPrintable(describe(descendantsOf(::getpid())).join(", ")),
                                  kCleanUpWait);
        QTRY_VERIFY2_WITH_TIMEOUT(entriesIn(temporaryPath).isEmpty(),
                                  qPrintable(entriesBelow(temporaryPath).join(", ")), kCleanUpWait);
    }
};

ZORVANTI_TEST_MAIN(ProgramEndTest)
#include "test_program_end.moc"
