// SPDX-License-Identifier: GPL-3.0-or-later
// At a start, what a run killed outright left of its trees is ended, also a process that ignores
// SIGTERM, and the trees' folders are deleted.
#include <csignal>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/files.h"
#include "platform/process_tree.h"
#include "platform/tree_folders.h"
#include "tests/support/process_table.h"

namespace {

// Kills the run and what is left of its tree at the end of the test, also when it fails midway.
struct EndedAtExit {
    pid_t run = 0;
    pid_t tree = 0;
    ~EndedAtExit()
    {
        if (run > 0)
            ::kill(run, SIGKILL);
        if (tree > 0)
            for (const auto& entry : liveProcessesInGroup(tree))
                ::kill(entry.pid, SIGKILL);
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {}
    }
};

// A run that starts a tree of `command` (sh) in `temporary` and waits to be ended; it starts no
// guardian, as when the guardian was killed with it. The tree's id goes into `reported`.
pid_t startRun(const QString& temporary, const QString& command, int reported)
{
    const pid_t run = ::fork();
    if (run == 0) {
        ::setenv("TMPDIR", QFile::encodeName(temporary).constData(), 1);
        platform::useAbsoluteTemporaryDirectory();
        QString error;
        auto tree = platform::newProcessTree(error);
        pid_t id = 0;
        if (tree) {
            tree->start("sh", {"-c", command});
            id = tree->waitForStarted() ? pid_t(tree->processId()) : 0;
        }
        [[maybe_unused]] const auto written = ::write(reported, &id, sizeof id);
        tree.release();
        for (;;)
            ::pause();
    }
    return run;
}

}  // namespace

class LeftoverTreesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0); }

    void nextStartEndsWhatARunLeft_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("a child that ends when asked") << "sleep 600 & wait";
        QTest::newRow("a child that ignores SIGTERM") << "trap '' TERM; sleep 600 & wait";
    }

    void nextStartEndsWhatARunLeft()
    {
        QFETCH(QString, command);
        QTemporaryDir temporary;
        QVERIFY(temporary.isValid());
        int reported[2];
        QVERIFY(::pipe(reported) == 0);
        EndedAtExit left;
        left.run = startRun(temporary.path(), command, reported[1]);
        ::close(reported[1]);
        QCOMPARE(::read(reported[0], &left.tree, sizeof left.tree), ssize_t(sizeof left.tree));
        ::close(reported[0]);
        QVERIFY(left.tree > 0);
        QTRY_COMPARE(liveProcessesInGroup(left.tree).size(), size_t(2));
        const QStringList made =
            QDir(temporary.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
        QCOMPARE(made.size(), 1);
        const QString folder = temporary.filePath(made.front());

        // The tree's program ends with the run; its child is left.
        QCOMPARE(::kill(left.run, SIGKILL), 0);
        QCOMPARE(::waitpid(left.run, nullptr, 0), left.run);
        left.run = 0;
        QTRY_COMPARE(liveProcessesInGroup(left.tree).size(), size_t(1));

        // Where the next start looks for leftovers.
        const QByteArray saved = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(temporary.path()));
        QElapsedTimer took;
        took.start();
        platform::removeLeftoverTreeFolders();
        qInfo("the leftovers took %lld ms", took.elapsed());
        qputenv("TMPDIR", saved);
        QVERIFY(liveProcessesInGroup(left.tree).empty());
        QVERIFY(!QFileInfo::exists(folder));
    }
};

int main(int argc, char** argv)
{
    // No GUI: nothing starts a thread before a run is forked.
    QCoreApplication application(argc, argv);
    LeftoverTreesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_leftover_trees.moc"
