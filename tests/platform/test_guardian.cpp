// Ending a child's tree with the program: a program that is killed outright still has its
// children's process groups ended (killed, where they ignore the request to end) and their
// directories deleted, but only directories directly inside the temporary directory, never
// through a link (a link inside goes, what it points to stays), and nothing of a child it forgot.
#include <csignal>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/guardian.h"
#include "platform/guardian_linux.h"
#include "tests/support/process_table.h"

namespace {

constexpr int kCleanUpWait = 10000;

// A process group of two sleepers, the way a driver and its browser form one; the second one
// ignores the request to end, as a stuck browser may.
pid_t startTree()
{
    const pid_t leader = ::fork();
    if (leader == 0) {
        ::setpgid(0, 0);
        if (::fork() == 0) {
            ::signal(SIGTERM, SIG_IGN);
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

// Ends the program and the trees at the end of the test, also when it fails midway.
struct EndedAtExit {
    pid_t program = 0;
    pid_t trees[2] = {0, 0};
    ~EndedAtExit()
    {
        if (program > 0)
            ::kill(program, SIGKILL);
        for (pid_t tree : trees)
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

}  // namespace

class GuardianTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0); }

    void programKilledOutright()
    {
        QTemporaryDir temporary;
        QTemporaryDir elsewhere;
        const QString profile = profileIn(temporary.path(), "profile");
        const QString outside = profileIn(elsewhere.path(), "outside");
        const QString nested = profileIn(temporary.path() + "/deeper", "nested");
        const QString link = QDir(temporary.path()).filePath("link");
        QVERIFY(QFile::link(outside, link));
        const QString linkInside = profile + "/Default/link";
        QVERIFY(QFile::link(outside, linkInside));

        int reported[2];
        QVERIFY(::pipe(reported) == 0);
        EndedAtExit started;
        const pid_t program = started.program = ::fork();
        if (program == 0) {
            ::setenv("TMPDIR", QFile::encodeName(temporary.path()).constData(), 1);
            platform::endChildrenWithThisProcess();
            const pid_t tree = startTree();
            const pid_t forgotten = startTree();
            for (const QString& directory : {profile, outside, nested, link})
                platform::guardTree(tree, directory);
            platform::guardTree(forgotten, profile + "-forgotten");
            platform::stopGuardingTree(forgotten);
            const pid_t trees[2] = {tree, forgotten};
            [[maybe_unused]] const auto written = ::write(reported[1], trees, sizeof trees);
            for (;;)
                ::pause();
        }
        ::close(reported[1]);
        QCOMPARE(::read(reported[0], started.trees, sizeof started.trees), ssize_t(sizeof started.trees));
        ::close(reported[0]);
        const auto [tree, forgotten] = started.trees;
        QDir().mkpath(profile + "-forgotten");
        QTRY_COMPARE(liveProcessesInGroup(tree).size(), size_t(2));

        QCOMPARE(::kill(program, SIGKILL), 0);
        QCOMPARE(::waitpid(program, nullptr, 0), program);

        QTRY_VERIFY_WITH_TIMEOUT(liveProcessesInGroup(tree).empty(), kCleanUpWait);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(profile), kCleanUpWait);
        QTRY_VERIFY_WITH_TIMEOUT(ownDescendantsNamed("zorvanti-guard").empty(), kCleanUpWait);
        QVERIFY(QFileInfo::exists(outside + "/Default/Cookies"));
        QVERIFY(QFileInfo::exists(outside));
        QVERIFY(QFileInfo::exists(nested + "/Default/Cookies"));
        QVERIFY(QFileInfo(link).isSymLink());
        QVERIFY(QFileInfo::exists(profile + "-forgotten"));
        QCOMPARE(liveProcessesInGroup(forgotten).size(), size_t(2));
    }
};

int main(int argc, char** argv)
{
    // No GUI: nothing starts a thread before the program under test forks its guardian.
    QCoreApplication application(argc, argv);
    GuardianTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_guardian.moc"
