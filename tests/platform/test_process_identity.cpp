// SPDX-License-Identifier: GPL-3.0-or-later
// Only a tree's own processes are signalled, also once its id has gone to an unrelated process.
// The reuse is forced in a private PID namespace (as root) with a low highest process id.
#include <csignal>
#include <cstdio>

#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/files.h"
#include "platform/guardian.h"
#include "platform/process_tree.h"

namespace {

using namespace std::chrono_literals;

// Forks until a child gets `wanted` as its id; it leads its own group and sleeps. 0 if never.
pid_t unrelatedProcessWithId(pid_t wanted)
{
    for (int attempt = 0; attempt < 100000; ++attempt) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::getpid() != wanted)
                ::_exit(0);
            ::setpgid(0, 0);
            for (;;)
                ::pause();
        }
        if (child == wanted) {
            ::setpgid(child, child);  // leads its group before anything looks, whichever runs first
            return child;
        }
        if (child < 0)
            return 0;
        ::waitpid(child, nullptr, 0);
    }
    return 0;
}

// Short-lived processes until the ids handed out pass `id`.
void passIds(pid_t id)
{
    for (pid_t child = 0; child >= 0 && child <= id;) {
        child = ::fork();
        if (child == 0)
            ::_exit(0);
        ::waitpid(child, nullptr, 0);
    }
}

// Ids below 300 are never handed out again: the ids of the trees come after them, and round
// again after 2000.
void prepareNamespace()
{
    if (std::FILE* highest = std::fopen("/proc/sys/kernel/pid_max", "w")) {
        std::fputs("2000", highest);
        std::fclose(highest);
    }
    passIds(400);
}

bool alive(pid_t pid)
{
    return ::waitpid(pid, nullptr, WNOHANG) == 0 && ::kill(pid, 0) == 0;
}

// A tree whose program has ended and been reaped; its id is free again. With `seenRunning` its
// members were looked at while the program ran, as the close does before it asks the driver to
// end; else the program ends at once.
std::int64_t endedTree(bool seenRunning = false)
{
    QString error;
    auto process = platform::newProcessTree(error);
    if (!process)
        return 0;
    if (seenRunning)
        process->start(QStringLiteral("/bin/sleep"), {QStringLiteral("600")});
    else
        process->start(QStringLiteral("/bin/true"), QStringList());
    if (!process->waitForStarted())
        return 0;
    const std::int64_t tree = platform::treeId(*process);
    if (seenRunning) {
        if (!platform::treeRunning(tree))
            return 0;
        process->kill();
    }
    return process->waitForFinished() ? tree : 0;
}

// In the namespace, as its first process. 0 when the unrelated process lived.
int ending(const char* scenario)
{
    prepareNamespace();
    const bool seenRunning = qstrcmp(scenario, "tree seen running") == 0;
    if (qstrcmp(scenario, "released tree") == 0 || seenRunning) {
        int argc = 1;
        char name[] = "identity";
        char* argv[] = {name, nullptr};
        QCoreApplication application(argc, argv);
        const std::int64_t tree = endedTree(seenRunning);
        if (tree == 0)
            return 3;
        const pid_t unrelated = unrelatedProcessWithId(static_cast<pid_t>(tree));
        if (unrelated == 0)
            return 2;
        const bool seen = platform::programRunning(tree) || platform::treeRunning(tree);
        platform::endProgram(tree, 200ms);
        platform::endTree(tree, 200ms);
        platform::killTree(tree, 200ms);
        platform::releaseTree(tree);
        const bool lived = alive(unrelated);
        ::kill(unrelated, SIGKILL);
        return !seen && lived ? 0 : 1;
    }
    // The program is killed outright; its guardian ends the trees it was told of.
    int reported[2];
    if (::pipe(reported) != 0)
        return 2;
    const pid_t program = ::fork();
    if (program == 0) {
        platform::useAbsoluteTemporaryDirectory();
        QString error;
        platform::startGuardian(error);
        int argc = 1;
        char name[] = "identity";
        char* argv[] = {name, nullptr};
        QCoreApplication application(argc, argv);
        const std::int64_t tree = endedTree();
        [[maybe_unused]] const auto written = ::write(reported[1], &tree, sizeof tree);
        for (;;)
            ::pause();
    }
    std::int64_t tree = 0;
    if (::read(reported[0], &tree, sizeof tree) != sizeof tree || tree <= 0)
        return 2;
    const pid_t unrelated = unrelatedProcessWithId(static_cast<pid_t>(tree));
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    // The guardian, once it is done, is the only other child left to reap.
    pid_t ended;
    while ((ended = ::waitpid(-1, nullptr, 0)) > 0 && ended == unrelated) {}
    if (unrelated == 0)
        return 2;
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {}
    const bool lived = alive(unrelated);
    ::kill(unrelated, SIGKILL);
    return lived ? 0 : 1;
}

}  // namespace

class ProcessIdentityTest : public QObject {
    Q_OBJECT

private slots:
    void unrelatedProcessWithTheTreesIdLives_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::newRow("tree ended and released") << "released tree";
        // Its members were seen while it ran: the unrelated process started after that.
        QTest::newRow("tree seen running, ended and released") << "tree seen running";
        QTest::newRow("program killed, guardian ends its trees") << "guardian";
    }

    void unrelatedProcessWithTheTreesIdLives()
    {
        QFETCH(QString, scenario);
        if (::geteuid() != 0 || QStandardPaths::findExecutable("unshare").isEmpty())
            QSKIP("a private PID namespace needs root and unshare");
        QTemporaryDir temporary;
        QProcess namespaced;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TMPDIR", temporary.path());
        namespaced.setProcessEnvironment(environment);
        namespaced.setProcessChannelMode(QProcess::ForwardedChannels);
        namespaced.start(
            "unshare", {"--pid", "--fork", "--mount-proc", QCoreApplication::applicationFilePath(),
                        "--in-namespace", scenario});
        QVERIFY(namespaced.waitForFinished(120000));
        QCOMPARE(namespaced.exitStatus(), QProcess::NormalExit);
        QVERIFY2(namespaced.exitCode() != 2, "the process id did not come round again");
        QCOMPARE(namespaced.exitCode(), 0);
        QVERIFY2(
            QDir(temporary.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            "a tree's folder was left");
    }
};

int main(int argc, char** argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--in-namespace") == 0)
        return ending(argv[2]);
    QCoreApplication application(argc, argv);
    ProcessIdentityTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_process_identity.moc"
