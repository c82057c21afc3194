// SPDX-License-Identifier: GPL-3.0-or-later
// The guardian program: a program killed outright still has its trees ended and their folders
// deleted, never through a link or into a mount, nor a released tree's; a killed guardian is
// replaced, also while the program's other threads allocate; the next start removes what a run
// left only when it is provably that run's; without the guardian program the program runs on and
// says why nothing guards its browsers.
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/files.h"
#include "platform/guardian.h"
#include "platform/guardian_linux.h"
#include "platform/process_identity_linux.h"
#include "platform/process_tree.h"
#include "tests/support/process_table.h"

namespace {

constexpr int kCleanUpWait = 10000;

// A group of two marked sleepers, like a driver and its browser; the second ignores SIGTERM. With
// `leaderEndsFirst` the leader dies with the program and the second shows no mark.
pid_t startTree(const QString& folder, bool leaderEndsFirst = false)
{
    const pid_t leader = ::fork();
    if (leader == 0) {
        ::setpgid(0, 0);
        ::setenv(platform::kTreeMarkName, QFile::encodeName(folder).constData(), 1);
        if (leaderEndsFirst)
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::fork() == 0) {
            ::signal(SIGTERM, SIG_IGN);
            if (leaderEndsFirst)
                ::unsetenv(platform::kTreeMarkName);
            ::execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
        }
        ::execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::setpgid(leader, leader);
    return leader;
}

void writeFile(const QString& path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("live login");
}

// Ends the program and the tree at the end of the test, also when it fails midway.
struct EndedAtExit {
    pid_t program = 0;
    pid_t tree = 0;
    ~EndedAtExit()
    {
        if (program > 0)
            ::kill(program, SIGKILL);
        if (tree > 0)
            ::kill(-tree, SIGKILL);
    }
};

QString profileIn(const QString& directory, const QString& name)
{
    const QString profile = QDir(directory).filePath(name);
    QDir().mkpath(profile + "/Default");
    writeFile(profile + "/Default/Cookies");
    return profile;
}

// A process that sleeps until it is ended; it carries no tree's mark.
pid_t startSleeper()
{
    const pid_t sleeper = ::fork();
    if (sleeper == 0) {
        ::unsetenv(platform::kTreeMarkName);
        ::execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return sleeper;
}

QByteArray bootId()
{
    QFile file("/proc/sys/kernel/random/boot_id");
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

QByteArray linkText(const char* path)
{
    char target[256];
    const ssize_t length = ::readlink(path, target, sizeof target);
    return length > 0 ? QByteArray(target, int(length)) : QByteArray();
}

// A record of a maker of this boot and of this process's namespaces.
QByteArray recordOf(pid_t maker, unsigned long long started)
{
    return QByteArray::number(maker) + ' ' + QByteArray::number(started) + ' ' + bootId() + ' '
           + linkText("/proc/self/ns/pid") + ' ' + linkText("/proc/self/ns/time") + '\n';
}

// An unmarked group leader whose child carries a copy of `mark`, as one a browser started may.
pid_t startGroupWithACopyOfTheMark(const QString& mark)
{
    const pid_t leader = ::fork();
    if (leader == 0) {
        ::setpgid(0, 0);
        ::unsetenv(platform::kTreeMarkName);
        if (::fork() == 0) {
            ::setenv(platform::kTreeMarkName, QFile::encodeName(mark).constData(), 1);
            ::execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
        }
        ::execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::setpgid(leader, leader);
    return leader;
}

// Puts `directory` where `at` is, in this process's own mount namespace; false when it cannot.
bool mountInOwnNamespace(const QString& directory, const QString& at)
{
    return ::unshare(CLONE_NEWNS) == 0
           && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
           && ::mount(QFile::encodeName(directory).constData(), QFile::encodeName(at).constData(),
                      nullptr, MS_BIND, nullptr)
                  == 0;
}

// In a program's process: the guardian program the build made, or the process ends.
void startTheGuardian()
{
    QString error;
    if (!platform::startGuardianProgram(QStringLiteral(ZORVANTI_GUARDIAN), error))
        ::_exit(3);
}

// Keeps the allocator busy from a thread of its own until the process ends.
void allocateWithoutEnd()
{
    std::thread([] {
        std::vector<std::string> held;
        for (std::size_t round = 0;; ++round) {
            held.emplace_back(16 + round % 4096, 'x');
            [[maybe_unused]] QByteArray grown =
                QByteArray::number(qulonglong(round)).repeated(int(round % 64));
            if (held.size() > 256)
                held.clear();
        }
    }).detach();
}

// A program that sets itself up as Zorvanti does, in the temporary directory given, and runs
// `started` before it waits to be ended.
template <typename Started>
pid_t startProgram(const QString& temporary, Started started)
{
    const pid_t program = ::fork();
    if (program == 0) {
        ::setenv("TMPDIR", QFile::encodeName(temporary).constData(), 1);
        platform::useAbsoluteTemporaryDirectory();
        startTheGuardian();
        started();
        for (;;)
            ::pause();
    }
    return program;
}

pid_t onlyGuardian()
{
    const auto guardians = ownDescendantsNamed("zorvanti-guard");
    return guardians.size() == 1 ? guardians.front().pid : 0;
}

}  // namespace

class GuardianTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0); }

    void programKilledOutright_data()
    {
        QTest::addColumn<QString>("folderKind");
        QTest::addColumn<QString>("ending");
        QTest::addColumn<bool>("treeEnds");
        QTest::addColumn<bool>("folderDeleted");
        QTest::newRow("folder in the temporary directory") << "temporary"
                                                           << "" << true << true;
        QTest::newRow("folder elsewhere") << "elsewhere"
                                          << "" << true << false;
        QTest::newRow("folder deeper inside") << "deeper"
                                              << "" << true << false;
        QTest::newRow("link to a folder elsewhere") << "link"
                                                    << "" << true << false;
        // The mount point stays, held by what is mounted there.
        QTest::newRow("a folder elsewhere mounted inside") << "mount inside"
                                                           << "" << true << false;
        QTest::newRow("tree released") << "temporary"
                                       << "released" << false << false;
        QTest::newRow("guardian killed first") << "temporary"
                                               << "guardian killed" << true << true;
        // A lock another thread holds at a fork never opens in the child.
        QTest::newRow("guardian killed while another thread allocates")
            << "temporary"
            << "guardian killed while allocating" << true << true;
        // At once, before the guardian has looked at the tree once by itself.
        QTest::newRow("leader ended with the program, the rest unmarked")
            << "temporary"
            << "leader ends first" << true << true;
    }

    void programKilledOutright()
    {
        QFETCH(QString, folderKind);
        QFETCH(QString, ending);
        QFETCH(bool, treeEnds);
        QFETCH(bool, folderDeleted);
        if (folderKind == "mount inside" && ::geteuid() != 0)
            QSKIP("a bind mount needs root");
        QTemporaryDir temporary;
        QTemporaryDir elsewhere;
        const QString outside = profileIn(elsewhere.path(), "outside");
        QString folder = profileIn(temporary.path(), "profile");
        QVERIFY(QFile::link(outside, folder + "/Default/link"));
        if (folderKind == "elsewhere") {
            folder = outside;
        } else if (folderKind == "deeper") {
            folder = profileIn(temporary.path() + "/deeper", "nested");
        } else if (folderKind == "link") {
            folder = QDir(temporary.path()).filePath("link");
            QVERIFY(QFile::link(outside, folder));
        }

        int reported[2];
        QVERIFY(::pipe(reported) == 0);
        EndedAtExit started;
        const pid_t program = started.program = ::fork();
        if (program == 0) {
            ::setenv("TMPDIR", QFile::encodeName(temporary.path()).constData(), 1);
            const QString mountPoint = folder + "/Default/mounted";
            if (folderKind == "mount inside"
                && !(QDir().mkpath(mountPoint)
                     && mountInOwnNamespace(elsewhere.path(), mountPoint)))
                ::_exit(1);
            platform::useAbsoluteTemporaryDirectory();
            startTheGuardian();
            const pid_t tree = startTree(folder, ending == "leader ends first");
            platform::guardTree(tree, folder);
            if (ending == "released")
                platform::stopGuardingTree(tree);
            if (ending == "guardian killed while allocating")
                allocateWithoutEnd();
            [[maybe_unused]] const auto written = ::write(reported[1], &tree, sizeof tree);
            for (;;)
                ::pause();
        }
        ::close(reported[1]);
        QCOMPARE(::read(reported[0], &started.tree, sizeof started.tree),
                 ssize_t(sizeof started.tree));
        ::close(reported[0]);
        const pid_t tree = started.tree;
        QTRY_COMPARE(liveProcessesInGroup(tree).size(), size_t(2));

        if (ending.startsWith("guardian killed")) {
            const pid_t first = onlyGuardian();
            QVERIFY(first > 0);
            QCOMPARE(::kill(first, SIGKILL), 0);
            // One reading of the process table per look: two could see two moments.
            const auto replaced = [first] {
                const pid_t guardian = onlyGuardian();
                return guardian > 0 && guardian != first;
            };
            QTRY_VERIFY(replaced());
            QCOMPARE(liveProcessesInGroup(tree).size(), size_t(2));
        }
        QCOMPARE(::kill(program, SIGKILL), 0);
        QCOMPARE(::waitpid(program, nullptr, 0), program);

        QTRY_VERIFY_WITH_TIMEOUT(ownDescendantsNamed("zorvanti-guard").empty(), kCleanUpWait);
        QCOMPARE(liveProcessesInGroup(tree).empty(), treeEnds);
        QCOMPARE(!QFileInfo::exists(folder) && !QFileInfo(folder).isSymLink(), folderDeleted);
        // What a link points to stays, whatever else goes.
        QVERIFY(QFileInfo::exists(outside + "/Default/Cookies"));
        if (folderKind == "link")
            QVERIFY(QFileInfo(folder).isSymLink());
    }

    void nextStartRemovesWhatIsLeft();
    void unmarkedHelperAfterTheDriverWasCollected();
    void guardianProgramMissing();
    void programWithoutTheGuardianBesideIt();
};

void GuardianTest::nextStartRemovesWhatIsLeft()
{
    QTemporaryDir temporary;
    int reported[2];
    QVERIFY(::pipe(reported) == 0);
    EndedAtExit left;
    // A run whose tree's program leaves a child behind when it is killed, as a driver leaves its
    // browser.
    left.program = startProgram(temporary.path(), [&reported] {
        QString error;
        auto tree = platform::newProcessTree(error);
        tree->start("sh", {"-c", "sleep 600 & wait"});
        const pid_t id = tree->waitForStarted() ? pid_t(tree->processId()) : 0;
        [[maybe_unused]] const auto written = ::write(reported[1], &id, sizeof id);
        tree.release();
    });
    QCOMPARE(::read(reported[0], &left.tree, sizeof left.tree), ssize_t(sizeof left.tree));
    QTRY_COMPARE(liveProcessesInGroup(left.tree).size(), size_t(2));
    const QStringList made = QDir(temporary.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(made.size(), 1);
    const QString folder = temporary.filePath(made.front());
    writeFile(folder + "/Cookies");

    QTRY_VERIFY(onlyGuardian() > 0);
    const pid_t guardian = onlyGuardian();
    // At once: stopped first, the program cannot put a new guardian in the killed one's place.
    int status = 0;
    QCOMPARE(::kill(left.program, SIGSTOP), 0);
    QCOMPARE(::waitpid(left.program, &status, WUNTRACED), left.program);
    QVERIFY(WIFSTOPPED(status));
    QCOMPARE(::kill(guardian, SIGKILL), 0);
    QCOMPARE(::kill(left.program, SIGKILL), 0);
    QCOMPARE(::waitpid(left.program, nullptr, 0), left.program);
    QTRY_VERIFY(ownDescendantsNamed("zorvanti-guard").empty());
    QTRY_COMPARE(liveProcessesInGroup(left.tree).size(), size_t(1));
    QVERIFY(QFileInfo::exists(folder + "/Cookies"));

    // Not provably a run's: a directory without a record, and one of another name.
    const QString unrecorded = profileIn(temporary.path(), "zorvanti-unrecorded");
    const QString other = profileIn(temporary.path(), "other");
    // Recorded by a program that is gone, whose process id an unrelated process has now.
    const pid_t unrelated = startSleeper();
    const QString recorded = profileIn(temporary.path(), "zorvanti-recorded");
    {
        QFile record(recorded + "/.zorvanti-owner");
        QVERIFY(record.open(QIODevice::WriteOnly));
        record.write(recordOf(unrelated, 1));
    }
    // An unrelated group, one of whose processes carries a copy of the left run's mark.
    EndedAtExit copy;
    copy.tree = startGroupWithACopyOfTheMark(folder);
    QTRY_COMPARE(liveProcessesInGroup(copy.tree).size(), size_t(2));

    EndedAtExit next;
    next.program = startProgram(temporary.path(), [] {});
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(folder), kCleanUpWait);
    QVERIFY(liveProcessesInGroup(left.tree).empty());
    QTRY_VERIFY(!QFileInfo::exists(recorded));
    QVERIFY(::kill(unrelated, 0) == 0 && ::waitpid(unrelated, nullptr, WNOHANG) == 0);
    QVERIFY(QFileInfo::exists(unrecorded + "/Default/Cookies"));
    QVERIFY(QFileInfo::exists(other + "/Default/Cookies"));
    QCOMPARE(liveProcessesInGroup(copy.tree).size(), size_t(2));
    ::kill(unrelated, SIGKILL);
    ::waitpid(unrelated, nullptr, 0);
}

// A driver that started an unmarked helper in its group, ended and collected by the program
// more than a second before the program is killed: the guardian saw the helper beside a marked
// member, so it is still the tree's.
void GuardianTest::unmarkedHelperAfterTheDriverWasCollected()
{
    QTemporaryDir temporary;
    const QString folder = profileIn(temporary.path(), "profile");
    int reported[2];
    int told[2];
    QVERIFY(::pipe(reported) == 0 && ::pipe(told) == 0);
    EndedAtExit started;
    started.program = startProgram(temporary.path(), [&] {
        const pid_t driver = ::fork();
        if (driver == 0) {
            ::setpgid(0, 0);
            ::setenv(platform::kTreeMarkName, QFile::encodeName(folder).constData(), 1);
            if (::fork() == 0) {
                ::unsetenv(platform::kTreeMarkName);
                ::execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            ::execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::setpgid(driver, driver);
        platform::guardTree(driver, folder);
        [[maybe_unused]] auto written = ::write(reported[1], &driver, sizeof driver);
        char go;
        if (::read(told[0], &go, 1) == 1) {
            ::kill(driver, SIGKILL);
            ::waitpid(driver, nullptr, 0);
            written = ::write(reported[1], &go, 1);
        }
    });
    QCOMPARE(::read(reported[0], &started.tree, sizeof started.tree), ssize_t(sizeof started.tree));
    const pid_t tree = started.tree;
    QTRY_COMPARE(liveProcessesInGroup(tree).size(), size_t(2));
    // Shows that nothing ends a tree while its program runs; the guardian, which looks at its
    // trees once a second, has meanwhile seen the helper beside the marked driver.
    QTest::qWait(2500);
    QCOMPARE(liveProcessesInGroup(tree).size(), size_t(2));
    char go = 'g';
    QCOMPARE(::write(told[1], &go, 1), ssize_t(1));
    QCOMPARE(::read(reported[0], &go, 1), ssize_t(1));
    const auto left = liveProcessesInGroup(tree);
    QCOMPARE(left.size(), size_t(1));
    QVERIFY(left.front().pid != tree);
    // Shows that the helper lives on once the driver was collected, for more than a second
    // before the program is killed.
    QTest::qWait(1200);
    QCOMPARE(liveProcessesInGroup(tree).size(), size_t(1));

    QCOMPARE(::kill(started.program, SIGKILL), 0);
    QCOMPARE(::waitpid(started.program, nullptr, 0), started.program);
    QTRY_VERIFY_WITH_TIMEOUT(ownDescendantsNamed("zorvanti-guard").empty(), kCleanUpWait);
    QVERIFY(liveProcessesInGroup(tree).empty());
    QVERIFY(!QFileInfo::exists(folder));
    for (int end : {reported[0], reported[1], told[0], told[1]})
        ::close(end);
}

// No guardian program where it is looked for: the start says why, and the trees work without.
void GuardianTest::guardianProgramMissing()
{
    QTemporaryDir empty;
    const QString missing = empty.filePath("zorvanti-guard");
    QString error;
    QVERIFY(!platform::startGuardianProgram(missing, error));
    QVERIFY2(error.startsWith(missing + ": No such file or directory"), qPrintable(error));
    QVERIFY(ownDescendantsNamed("zorvanti-guard").empty());
    platform::guardTree(::getpid(), empty.filePath("profile"));
    platform::stopGuardingTree(::getpid());
}

// The program alone in a folder: it says why nothing guards its browsers, and runs all the same.
void GuardianTest::programWithoutTheGuardianBesideIt()
{
    QTemporaryDir alone;
    QTemporaryDir workDir;
    QTemporaryDir temporary;
    const QString program = alone.filePath("zorvanti");
    QVERIFY(QFile::copy(QStringLiteral(ZORVANTI_STDIN_COMMANDS), program));
    QVERIFY(QDir(workDir.path()).mkdir("cookies"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TMPDIR", temporary.path());
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess running;
    running.setProcessEnvironment(environment);
    running.setWorkingDirectory(workDir.path());
    running.start(program, QStringList());
    QVERIFY(running.waitForStarted());
    QByteArray output;
    const auto hasLine = [&running, &output](const QByteArray& line) {
        output += running.readAllStandardOutput();
        return output.contains(line + '\n');
    };
    QTRY_VERIFY_WITH_TIMEOUT(hasLine("event loop running"), 30000);
    running.write("echo still here\n");
    QTRY_VERIFY(hasLine("still here"));
    QVERIFY(ownDescendantsNamed("zorvanti-guard").empty());
    running.write("close\n");
    QVERIFY(running.waitForFinished(10000));
    QCOMPARE(running.exitStatus(), QProcess::NormalExit);
    QCOMPARE(running.exitCode(), 0);
    const QString causes = QString::fromLocal8Bit(running.readAllStandardError());
    QVERIFY2(causes.contains("the guardian could not be started: "
                             + alone.filePath("zorvanti-guard") + ": No such file or directory"),
             qPrintable(causes));
}

int main(int argc, char** argv)
{
    // No GUI: nothing starts a thread before the program under test forks its guardian.
    QCoreApplication application(argc, argv);
    GuardianTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_guardian.moc"
