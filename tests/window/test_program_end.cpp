// SPDX-License-Identifier: GPL-3.0-or-later
// However the program ends with two browsers open, nothing it started stays, whatever the
// temporary directory or the helpers a driver starts, and the end does not wait long for a
// browser still starting; a second copy in another PID namespace leaves the first one's alone.
// The test adopts the program's orphans, so what it leaves shows.
#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "codes/cookie_store.h"
#include "platform/process_identity_linux.h"
#include "tests/support/directory_entries.h"
#include "tests/support/driver_record.h"
#include "tests/support/private_display.h"
#include "tests/support/private_folder_place.h"
#include "tests/support/process_table.h"
#include "tests/support/store_fixture.h"
#include "tests/support/test_main.h"

namespace {

constexpr int kBrowserWait = 60000;
// The guardian's whole round: ask, wait, kill, wait, delete.
constexpr int kCleanUpWait = 10000;

// Within the clean-up's wait, nothing this test started is left running, and no folder of the
// program's is left where `folders` looks; each names what it found.
#define VERIFY_NOTHING_LEFT_RUNNING()                                                     \
    QTRY_VERIFY2_WITH_TIMEOUT(descendantsOf(::getpid()).empty(),                          \
                              qPrintable(describe(descendantsOf(::getpid())).join(", ")), \
                              kCleanUpWait)
#define VERIFY_NO_FOLDER_LEFT(folders)                    \
    QTRY_VERIFY2_WITH_TIMEOUT((folders).left().isEmpty(), \
                              qPrintable((folders).leftBelow().join(", ")), kCleanUpWait)

const std::vector<std::string> kAccounts = {"alice", "bob"};

QStringList describe(const std::vector<ProcessEntry>& processes)
{
    QStringList names;
    for (const auto& entry : processes)
        names.append(
            QStringLiteral("%1 %2").arg(entry.pid).arg(QString::fromStdString(entry.name)));
    return names;
}

// A directory below `base` whose absolute path is exactly `length` bytes long.
QString directoryOfLength(const QString& base, int length)
{
    QString path = base;
    while (path.size() < length)
        path += '/' + QString(std::min(length - path.size() - 1, 200), 'd');
    QDir().mkpath(path);
    return path;
}

// The tree folders in the directory that the program of this process id made.
QStringList foldersMadeBy(const QString& directory, qint64 program)
{
    QStringList folders;
    for (const QString& name :
         QDir(directory).entryList({"zorvanti-*"}, QDir::Dirs | QDir::Hidden)) {
        QFile record(QDir(directory).filePath(name + "/.zorvanti-owner"));
        if (record.open(QIODevice::ReadOnly)
            && record.readLine().split(' ').first().toLongLong() == program)
            folders << QDir(directory).filePath(name);
    }
    return folders;
}

QStringList stillThere(const QStringList& paths)
{
    QStringList there;
    for (const QString& path : paths)
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
            there << path;
    return there;
}

bool sameFolder(const QString& one, const QString& other)
{
    const QString canonical = QFileInfo(one).canonicalFilePath();
    return !canonical.isEmpty() && canonical == QFileInfo(other).canonicalFilePath();
}

// Where a row's program makes its folders, by the program's own rule for the TMPDIR it is given,
// and what of them is left: everything in the row's own temporary directory when they go there,
// else (a place shared with others, such as /tmp for a long TMPDIR) what remains of the folders
// noted as the program's.
class FolderPlace {
public:
    FolderPlace(const QString& temporary, const QString& runtime, const QString& workDir,
                const QString& ownDirectory)
        : place_(privateFolderPlace(temporary, runtime, workDir)),
          ownDirectory_(ownDirectory),
          own_(sameFolder(place_, ownDirectory))
    {
    }
    // Notes the folders there of the program with this process id.
    void note(qint64 program) { noted_ = foldersMadeBy(place_, program); }
    QStringList left() const { return own_ ? entriesIn(ownDirectory_) : stillThere(noted_); }
    QStringList leftBelow() const
    {
        return own_ ? entriesBelow(ownDirectory_) : stillThere(noted_);
    }

private:
    QString place_;
    QString ownDirectory_;
    bool own_;
    QStringList noted_;
};

// The program, driven through its standard input, in the environment given; in a process id
// namespace of its own (with a /proc of its own) if asked.
class RunningProgram {
public:
    RunningProgram(const QProcessEnvironment& environment, const QString& workDir,
                   bool ownNamespace = false)
    {
        process_.setProcessEnvironment(environment);
        process_.setWorkingDirectory(workDir);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (ownNamespace)
            process_.start("unshare", {"--pid", "--fork", "--mount-proc",
                                       QStringLiteral(ZORVANTI_STDIN_COMMANDS)});
        else
            process_.start(QStringLiteral(ZORVANTI_STDIN_COMMANDS), QStringList());
    }
    ~RunningProgram()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    // Whether its event loop runs, within the time given.
    bool ready(int milliseconds)
    {
        QElapsedTimer waited;
        waited.start();
        while (!output_.contains("event loop running\n") && waited.elapsed() < milliseconds
               && process_.state() != QProcess::NotRunning) {
            process_.waitForReadyRead(100);
            output_ += process_.readAllStandardOutput();
        }
        return output_.contains("event loop running\n");
    }
    void tell(const QByteArray& commands) { process_.write(commands); }
    QProcess& process() { return process_; }

private:
    QProcess process_;
    QByteArray output_;
};

// "chromedriver" in `directory`: answers --version as `real` does, else runs `body` (sh).
void writeDriverScript(const QString& directory, const QString& real, const QString& body)
{
    QFile script(QDir(directory).filePath("chromedriver"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\ncase \"$1\" in --version) exec '" + QFile::encodeName(real)
                 + "' \"$@\";; esac\n" + body.toUtf8());
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// Kills the sleepers a row's driver started when the row ends, also when it fails midway.
struct SleepersEndedAtExit {
    ~SleepersEndedAtExit()
    {
        for (const auto& entry : ownDescendantsNamed("sleep"))
            ::kill(entry.pid, SIGKILL);
    }
};

// The program's environment: the temporary and runtime folders given, and `driverDirectory`
// first on PATH.
QProcessEnvironment environmentWith(const QString& temporary, const QString& runtime,
                                    const QString& driverDirectory)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TMPDIR", temporary);
    environment.insert("XDG_RUNTIME_DIR", runtime);
    environment.insert("PATH", driverDirectory + ':' + environment.value("PATH"));
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        environment.insert("QT_QPA_PLATFORM", "offscreen");
    return environment;
}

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
        FolderPlace folders(environment.value("TMPDIR"), runtime.path(), workDir.path(),
                            temporaryPath);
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
        folders.note(program.processId());
        QCOMPARE(folders.left().size(), int(browsers));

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
            QVERIFY2(folders.left().isEmpty(), qPrintable(folders.left().join(", ")));
        }
        VERIFY_NOTHING_LEFT_RUNNING();
        VERIFY_NO_FOLDER_LEFT(folders);
    }

    void temporaryDirectories_data()
    {
        QTest::addColumn<QString>("temporary");  // its length, "relative", "missing" or "a file"
        QTest::addColumn<bool>("madeThere");     // else in /tmp
        QTest::newRow("40 bytes") << "40" << true;
        QTest::newRow("47 bytes") << "47" << false;
        QTest::newRow("80 bytes") << "80" << false;
        QTest::newRow("200 bytes") << "200" << false;
        QTest::newRow("relative") << "relative" << true;
        QTest::newRow("missing") << "missing" << false;
        QTest::newRow("a file") << "a file" << false;
    }

    void temporaryDirectories()
    {
        QFETCH(QString, temporary);
        QFETCH(bool, madeThere);
        QTemporaryDir workDir;
        QTemporaryDir base("/tmp/pe-XXXXXX");
        QTemporaryDir runtime;
        QVERIFY(QDir(workDir.path()).mkdir("cookies"));
        cookie_store::saveAccount("alice", store_.cookiesOf("alice"), workDir.filePath("cookies"));
        QString given;
        QString directory;  // the one given, absolute
        bool number = false;
        const int length = temporary.toInt(&number);
        if (number) {
            given = directory = directoryOfLength(base.path(), length);
            QCOMPARE(given.size(), length);
        } else if (temporary == "relative") {
            QVERIFY(QDir(workDir.path()).mkdir("tmp"));
            given = "tmp";
            directory = workDir.filePath("tmp");
        } else if (temporary == "missing") {
            given = directory = base.filePath("gone");
        } else {
            given = directory = base.filePath("file");
            QFile file(given);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QString place = madeThere ? directory : QStringLiteral("/tmp");
        const QString ruled = privateFolderPlace(given, runtime.path(), workDir.path());
        // The working directory is inside the caller's temporary directory, which may leave a
        // relative one too long for the folders.
        if (temporary == "relative")
            place = ruled;
        QCOMPARE(ruled, place);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TMPDIR", given);
        environment.insert("XDG_RUNTIME_DIR", runtime.path());
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            environment.insert("QT_QPA_PLATFORM", "offscreen");

        RunningProgram program(environment, workDir.path());
        QVERIFY(program.ready(30000));
        const int aliceBefore = store_.loggedInLoads("alice");
        const int carolBefore = store_.loggedInLoads("carol");
        program.tell("url " + QByteArray::fromStdString(store_.productUrl()) + "\nlaunch\n");
        QTRY_COMPARE_WITH_TIMEOUT(store_.loggedInLoads("alice"), aliceBefore + 1, kBrowserWait);
        program.tell("url " + QByteArray::fromStdString(store_.loginUrl("carol"))
                     + "\ncapture carol\n");
        QTRY_COMPARE_WITH_TIMEOUT(store_.loggedInLoads("carol"), carolBefore + 1, kBrowserWait);
        const QStringList folders = foldersMadeBy(place, program.process().processId());
        QCOMPARE(folders.size(), 2);
        for (const QString& folder : folders)
            QVERIFY2(QFile::encodeName(folder).size() <= 107 - 45, qPrintable(folder));

        QCOMPARE(::kill(static_cast<pid_t>(program.process().processId()), SIGKILL), 0);
        QVERIFY(program.process().waitForFinished(30000));
        VERIFY_NOTHING_LEFT_RUNNING();
        QTRY_VERIFY2_WITH_TIMEOUT(stillThere(folders).isEmpty(),
                                  qPrintable(stillThere(folders).join(", ")), kCleanUpWait);
        if (QFileInfo(directory).isDir())
            QCOMPARE(entriesIn(directory), QStringList());
        QCOMPARE(QDir(runtime.path()).entryList({"zorvanti-*"}, QDir::AllEntries | QDir::Hidden),
                 QStringList());
    }

    // A wrapper around the driver starts helpers in the driver's group before it becomes the
    // driver, none with the tree's mark: two that drop it, the others with an empty environment,
    // one of them with a helper of its own. The end takes every one along, and soon.
    void wrappedDriversHelpersEndWithTheProgram_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("window closed") << "close";
        QTest::newRow("SIGTERM") << "signal";
    }

    void wrappedDriversHelpersEndWithTheProgram()
    {
        QFETCH(QString, ending);
        QTemporaryDir workDir;
        QTemporaryDir temporary;
        QTemporaryDir runtime;
        QTemporaryDir wrapper;
        QVERIFY(QDir(workDir.path()).mkdir("cookies"));
        cookie_store::saveAccount("alice", store_.cookiesOf("alice"), workDir.filePath("cookies"));
        const QString real = QStandardPaths::findExecutable("chromedriver");
        QVERIFY(!real.isEmpty());
        writeDriverScript(wrapper.path(), real,
                          QStringLiteral("for i in 1 2; do env -u %1 /bin/sleep 600 & done\n")
                                  .arg(platform::kTreeMarkName)
                              + "for i in 1 2 3 4 5 6 7 8; do env -i /bin/sleep 600 & done\n"
                          "env -i /bin/sh -c '/bin/sleep 600 & exec /bin/sleep 600' &\n"
                          "exec '"
                              + real + "' \"$@\"\n");
        constexpr size_t kHelpers = 12;
        SleepersEndedAtExit sleepersEnded;

        FolderPlace folders(temporary.path(), runtime.path(), workDir.path(), temporary.path());
        RunningProgram program(environmentWith(temporary.path(), runtime.path(), wrapper.path()),
                               workDir.path());
        QVERIFY(program.ready(30000));
        const int loadsBefore = store_.loggedInLoads("alice");
        program.tell("url " + QByteArray::fromStdString(store_.productUrl()) + "\nlaunch\n");
        QTRY_COMPARE_WITH_TIMEOUT(store_.loggedInLoads("alice"), loadsBefore + 1, kBrowserWait);
        QTRY_COMPARE(ownDescendantsNamed("sleep").size(), kHelpers);
        folders.note(program.process().processId());
        QCOMPARE(folders.left().size(), 1);

        QElapsedTimer ended;
        ended.start();
        if (ending == "close")
            program.tell("close\n");
        else
            QCOMPARE(::kill(static_cast<pid_t>(program.process().processId()), SIGTERM), 0);
        QVERIFY(program.process().waitForFinished(30000));
        const qint64 took = ended.elapsed();
        qInfo("the end took %lld ms", took);
        QVERIFY2(ownDescendantsNamed("sleep").empty(),
                 qPrintable(describe(ownDescendantsNamed("sleep")).join(", ")));
        QVERIFY2(took < 1000, qPrintable(QStringLiteral("the end took %1 ms").arg(took)));
        VERIFY_NOTHING_LEFT_RUNNING();
        VERIFY_NO_FOLDER_LEFT(folders);
    }

    // The close comes while the launch's browser step waits for a driver that never gets ready:
    // the program gives the step a short wind-down only.
    void closeWhileABrowserStarts()
    {
        QTemporaryDir workDir;
        QTemporaryDir temporary;
        QTemporaryDir runtime;
        QTemporaryDir driverDirectory;
        QVERIFY(QDir(workDir.path()).mkdir("cookies"));
        cookie_store::saveAccount("alice", store_.cookiesOf("alice"), workDir.filePath("cookies"));
        const QString real = QStandardPaths::findExecutable("chromedriver");
        QVERIFY(!real.isEmpty());
        const QString started = driverDirectory.filePath("started");
        writeDriverScript(driverDirectory.path(), real,
                          "echo > '" + started + "'\nexec /bin/sleep 600\n");
        SleepersEndedAtExit sleepersEnded;

        FolderPlace folders(temporary.path(), runtime.path(), workDir.path(), temporary.path());
        RunningProgram program(
            environmentWith(temporary.path(), runtime.path(), driverDirectory.path()),
            workDir.path());
        QVERIFY(program.ready(30000));
        program.tell("url " + QByteArray::fromStdString(store_.productUrl()) + "\nlaunch\n");
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(started), kBrowserWait);
        folders.note(program.process().processId());
        QCOMPARE(folders.left().size(), 1);

        QElapsedTimer ended;
        ended.start();
        program.tell("close\n");
        QVERIFY(program.process().waitForFinished(30000));
        const qint64 took = ended.elapsed();
        qInfo("the end took %lld ms", took);
        QVERIFY2(took < 3000, qPrintable(QStringLiteral("the end took %1 ms").arg(took)));
        VERIFY_NOTHING_LEFT_RUNNING();
        VERIFY_NO_FOLDER_LEFT(folders);
    }

    void twoCopiesInTwoProcessIdNamespaces_data()
    {
        QTest::addColumn<bool>("runningInItsOwn");  // the copy that has a browser open
        QTest::newRow("the copy in a namespace of its own starts second") << false;
        QTest::newRow("the copy in a namespace of its own runs first") << true;
    }

    void twoCopiesInTwoProcessIdNamespaces()
    {
        QFETCH(bool, runningInItsOwn);
        if (::geteuid() != 0 || QStandardPaths::findExecutable("unshare").isEmpty())
            QSKIP("a process id namespace of its own needs root and unshare");
        QTemporaryDir workDir;
        // Short whatever the caller's, so that both copies' folders go into it: what is in it
        // tells the copies' folders apart from the others' in a shared place.
        QTemporaryDir temporary("/tmp/pe-XXXXXX");
        QTemporaryDir runtime;
        QVERIFY(QDir(workDir.path()).mkdir("cookies"));
        cookie_store::saveAccount("alice", store_.cookiesOf("alice"), workDir.filePath("cookies"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TMPDIR", temporary.path());
        environment.insert("XDG_RUNTIME_DIR", runtime.path());
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            environment.insert("QT_QPA_PLATFORM", "offscreen");

        RunningProgram running(environment, workDir.path(), runningInItsOwn);
        QVERIFY(running.ready(30000));
        const int loadsBefore = store_.loggedInLoads("alice");
        running.tell("url " + QByteArray::fromStdString(store_.productUrl()) + "\nlaunch\n");
        QTRY_COMPARE_WITH_TIMEOUT(store_.loggedInLoads("alice"), loadsBefore + 1, kBrowserWait);
        const QStringList folders = entriesIn(temporary.path());
        QCOMPARE(folders.size(), 1);
        // Folders only: the browser adds and drops files of its own while it runs.
        QStringList profileFolders;
        for (const QString& entry : entriesBelow(temporary.path()))
            if (QFileInfo(temporary.filePath(entry)).isDir())
                profileFolders << entry;
        QCOMPARE(ownBrowserMainProcesses().size(), size_t(1));

        // Left by a run of an earlier boot: the second copy's start removes it, and has judged
        // every folder once it has.
        const QString earlier = temporary.filePath("zorvanti-earlier");
        QVERIFY(QDir().mkpath(earlier));
        {
            QFile record(earlier + "/.zorvanti-owner");
            QVERIFY(record.open(QIODevice::WriteOnly));
            record.write("1 1 00000000-0000-0000-0000-000000000000 pid:[1] time:[1]\n");
        }
        const size_t guardians = ownDescendantsNamed("zorvanti-guard").size();
        {
            RunningProgram second(environment, workDir.path(), !runningInItsOwn);
            QVERIFY(second.ready(30000));
            QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(earlier), kCleanUpWait);
            second.tell("close\n");
            QVERIFY(second.process().waitForFinished(30000));
        }
        QTRY_COMPARE_WITH_TIMEOUT(ownDescendantsNamed("zorvanti-guard").size(), guardians,
                                  kCleanUpWait);

        // The running copy keeps its browser, its folder and its session.
        QCOMPARE(entriesIn(temporary.path()), folders);
        for (const QString& folder : profileFolders)
            QVERIFY2(QFileInfo(temporary.filePath(folder)).isDir(), qPrintable(folder));
        QCOMPARE(ownBrowserMainProcesses().size(), size_t(1));
        const int clicksBefore = store_.buyClicks("alice");
        running.tell("start\n");
        QTRY_VERIFY_WITH_TIMEOUT(store_.buyClicks("alice") >= clicksBefore + 2, kBrowserWait);

        running.tell("close\n");
        QVERIFY(running.process().waitForFinished(30000));
        VERIFY_NOTHING_LEFT_RUNNING();
        QTRY_COMPARE_WITH_TIMEOUT(entriesIn(temporary.path()), QStringList(), kCleanUpWait);
    }
};

ZORVANTI_TEST_MAIN(ProgramEndTest)
#include "test_program_end.moc"
