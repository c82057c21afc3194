// SPDX-License-Identifier: GPL-3.0-or-later
// A tree's members: those without its mark, noted while its program led them, end with the tree
// even after the program has gone; a reading is quick however many read an empty environment;
// trees ended on many threads at once each end whole.
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>
#include <vector>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/process_identity_linux.h"
#include "platform/process_tree.h"
#include "tests/support/process_table.h"

namespace {

using namespace std::chrono_literals;

// Kills what is left of the trees at the end of the test, also when it fails midway.
struct EndedAtExit {
    std::vector<pid_t> trees;
    ~EndedAtExit()
    {
        for (pid_t tree : trees)
            for (const auto& entry : liveProcessesInGroup(tree))
                ::kill(entry.pid, SIGKILL);
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {}
    }
};

// A program that starts `unmarked` sleepers without the tree's mark (one that drops it, the
// rest with an empty environment) and `marked` ones, then sleeps itself.
QString helpersThenSleep(int unmarked, int marked)
{
    return QStringLiteral(
               "env -u %1 sleep 600 & "
               "i=1; while [ $i -lt %2 ]; do env -i /bin/sleep 600 & i=$((i+1)); done; "
               "i=0; while [ $i -lt %3 ]; do sleep 600 & i=$((i+1)); done; "
               "exec sleep 600")
        .arg(platform::kTreeMarkName)
        .arg(unmarked)
        .arg(marked);
}

std::unique_ptr<QProcess> startTree(const QString& command)
{
    QString error;
    auto tree = platform::newProcessTree(error);
    if (!tree) {
        qWarning("%s", qPrintable(error));
        return tree;
    }
    tree->start("sh", {"-c", command});
    if (!tree->waitForStarted())
        return nullptr;
    return tree;
}

}  // namespace

class TreeMembersTest : public QObject {
    Q_OBJECT

    QTemporaryDir temporary_;

private slots:
    void initTestCase()
    {
        QVERIFY(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0);
        QVERIFY(temporary_.isValid());
        qputenv("TMPDIR", QFile::encodeName(temporary_.path()));
    }

    // As the close does: the members are noted, the driver asked to end, and then the tree ended.
    void unmarkedMembersNotedWhileTheProgramLedThem()
    {
        constexpr int kUnmarked = 40;
        EndedAtExit ended;
        auto tree = startTree(helpersThenSleep(kUnmarked, 0));
        QVERIFY(tree);
        const auto id = platform::treeId(*tree);
        ended.trees.push_back(pid_t(id));
        QTRY_COMPARE(liveProcessesInGroup(pid_t(id)).size(), size_t(kUnmarked + 1));
        platform::noteTreeMembers(id);
        platform::endProgram(id, 1s);
        QVERIFY(!platform::programRunning(id));

        QElapsedTimer took;
        took.start();
        platform::endTree(id, 2s);
        QVERIFY2(took.elapsed() < 1000,
                 qPrintable(QStringLiteral("the tree's end took %1 ms").arg(took.elapsed())));
        QVERIFY(liveProcessesInGroup(pid_t(id)).empty());
        platform::releaseTree(id);
        platform::reap(*tree, 1s);
    }

    // The program has gone before anything looked at its group, leaving members that read an
    // empty environment and so may be caught inside exec: a reading waits for them once, not once
    // for each.
    void emptyEnvironmentsCostOneWaitPerReading()
    {
        constexpr int kEmpty = 40;
        EndedAtExit ended;
        auto tree = startTree(
            QStringLiteral("i=0; while [ $i -lt %1 ]; do env -i /bin/sleep 600 & i=$((i+1)); done")
                .arg(kEmpty));
        QVERIFY(tree);
        const auto id = platform::treeId(*tree);
        ended.trees.push_back(pid_t(id));
        QVERIFY(tree->waitForFinished());
        QTRY_COMPARE(liveProcessesInGroup(pid_t(id)).size(), size_t(kEmpty));

        QElapsedTimer took;
        took.start();
        platform::treeRunning(id);
        platform::endTree(id, 2s);
        QVERIFY2(took.elapsed() < 1000,
                 qPrintable(QStringLiteral("two readings took %1 ms").arg(took.elapsed())));
        platform::releaseTree(id);
    }

    void treesEndedOnManyThreadsAtOnce()
    {
        constexpr int kTrees = 8;
        EndedAtExit ended;
        std::vector<std::unique_ptr<QProcess>> trees;
        std::vector<std::int64_t> ids;
        for (int i = 0; i < kTrees; ++i) {
            trees.push_back(startTree(helpersThenSleep(3, 3)));
            QVERIFY(trees.back());
            ids.push_back(platform::treeId(*trees.back()));
            ended.trees.push_back(pid_t(ids.back()));
        }
        for (std::int64_t id : ids)
            QTRY_COMPARE(liveProcessesInGroup(pid_t(id)).size(), size_t(7));

        std::vector<std::thread> ending;
        for (std::int64_t id : ids)
            ending.emplace_back([id] {
                platform::noteTreeMembers(id);
                platform::endProgram(id, 1s);
                platform::endTree(id, 2s);
            });
        for (std::thread& thread : ending)
            thread.join();
        for (std::int64_t id : ids) {
            QVERIFY2(liveProcessesInGroup(pid_t(id)).empty(), qPrintable(QString::number(id)));
            platform::releaseTree(id);
        }
        for (auto& tree : trees)
            platform::reap(*tree, 1s);
    }
};

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    TreeMembersTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_tree_members.moc"
