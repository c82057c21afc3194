// SPDX-License-Identifier: GPL-3.0-or-later
// On Windows nothing with a login outlives a killed program: the jobs end its trees and the watcher
// deletes their folders, waiting a while for held files; what is left, the next start removes, and
// only what is provably a run's.
#include <algorithm>
#include <vector>

#include <windows.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include "tests/support/process_end.h"
#include "tests/support/test_main.h"
#include "tests/windows/windows_processes.h"

namespace {

constexpr int kCleanUpWait = 10000;
// How long the watcher tries again while a file is held, and some room.
constexpr int kWatcherGivesUp = 25000;
const QString kWatcher = QStringLiteral("zorvanti-watch.exe");
const QString kRecord = QStringLiteral("/.zorvanti-owner");

struct Tree {
    unsigned long id;
    QString folder;
};

// Starts the stand-in for Zorvanti with two trees; their ids and folders.
std::vector<Tree> startProgram(QProcess& program)
{
    program.start(QCoreApplication::applicationDirPath() + QStringLiteral("/" PROCESS_TREE),
                  {QStringLiteral("program")});
    std::vector<Tree> trees;
    if (!program.waitForStarted())
        return trees;
    while (trees.size() < 2 && (program.canReadLine() || program.waitForReadyRead(20000))) {
        const QString line = QString::fromLocal8Bit(program.readLine()).trimmed();
        trees.push_back(
            {line.section(' ', 0, 0).toULong(), QDir::fromNativeSeparators(line.section(' ', 1))});
    }
    return trees;
}

bool runs(unsigned long id)
{
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, id);
    if (!process)
        return false;
    const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return running;
}

void kill(unsigned long id)
{
    HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, id);
    if (process) {
        ::TerminateProcess(process, 1);
        ::CloseHandle(process);
    }
}

// The program's watcher, once the go-between that the program started it through has ended.
unsigned long watcherOf(const QProcess& program)
{
    const std::vector<unsigned long> watchers = processesNamed(kWatcher);
    if (watchers.size() != 1 || parentOf(watchers.front()) == unsigned(program.processId()))
        return 0;
    return watchers.front();
}

void makeDirectory(const QString& path, const QByteArray& record = {})
{
    QVERIFY(QDir().mkpath(path));
    if (record.isNull())
        return;
    QFile file(path + kRecord);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(record);
}

// A file in the folder, open without delete sharing, so that it cannot go while the handle is.
HANDLE holdNewFile(const QString& path)
{
    return ::CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
                         GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Starts the stand-in and waits for its watcher; false on failure.
bool startWatchedProgram(QProcess& program, std::vector<Tree>& trees, unsigned long& watcher)
{
    trees = startProgram(program);
    if (trees.size() != 2)
        return false;
    QDeadlineTimer deadline(kCleanUpWait);
    while ((watcher = watcherOf(program)) == 0 && !deadline.hasExpired())
        QTest::qWait(50);
    return watcher != 0;
}

}  // namespace

class WatcherTest : public QObject {
    Q_OBJECT

private slots:
    void programEnded_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("killed outright") << QStringLiteral("kill");
        // What a user finds on the web; the watcher's own name is not the program's.
        QTest::newRow("taskkill /F /IM") << QStringLiteral("taskkill");
        // Task Manager's "End process tree": the watcher is no descendant of the program.
        QTest::newRow("end process tree") << QStringLiteral("tree");
    }

    void programEnded()
    {
        QFETCH(QString, how);
        QProcess program;
        std::vector<Tree> trees;
        unsigned long watcher = 0;
        QVERIFY(startWatchedProgram(program, trees, watcher));
        for (const Tree& tree : trees) {
            QVERIFY(runs(tree.id));
            QVERIFY2(QFileInfo::exists(tree.folder + QStringLiteral("/Cookies")),
                     qPrintable(tree.folder));
        }

        if (how == QLatin1String("kill")) {
            program.kill();
        } else if (how == QLatin1String("taskkill")) {
            QCOMPARE(runToEnd(QStringLiteral("taskkill"),
                                       {QStringLiteral("/F"), QStringLiteral("/IM"),
                                        QStringLiteral(PROCESS_TREE)}),
                     0);
        } else {
            const std::vector<unsigned long> ended =
                endProcessTree(static_cast<unsigned long>(program.processId()));
            QVERIFY(std::find(ended.begin(), ended.end(), watcher) == ended.end());
            QVERIFY(ended.size() >= 3);  // the program and its two trees
        }
        QVERIFY(waitForEnd(program));
        for (const Tree& tree : trees) {
            QTRY_VERIFY_WITH_TIMEOUT(!runs(tree.id), kCleanUpWait);
            QTRY_VERIFY2_WITH_TIMEOUT(!QFileInfo::exists(tree.folder), qPrintable(tree.folder),
                                      kCleanUpWait);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!runs(watcher), kCleanUpWait);
    }

    // While a file cannot be deleted the rest goes and the record stays; once it is closed the
    // watcher's next try removes the folder.
    void heldFileKeepsTheRecordUntilLetGo()
    {
        QProcess program;
        std::vector<Tree> trees;
        unsigned long watcher = 0;
        QVERIFY(startWatchedProgram(program, trees, watcher));
        const QString held = trees[0].folder + QStringLiteral("/Cookies-journal");
        HANDLE file = holdNewFile(held);
        QVERIFY2(file != INVALID_HANDLE_VALUE, qPrintable(qt_error_string(int(::GetLastError()))));

        program.kill();
        QVERIFY(waitForEnd(program));
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(trees[1].folder), kCleanUpWait);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(trees[0].folder + QStringLiteral("/Cookies")),
                                 kCleanUpWait);
        QVERIFY(QFileInfo::exists(trees[0].folder + kRecord));
        QVERIFY(QFileInfo::exists(held));
        QVERIFY(runs(watcher));

        ::CloseHandle(file);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(trees[0].folder), kCleanUpWait);
        QTRY_VERIFY_WITH_TIMEOUT(!runs(watcher), kCleanUpWait);
    }

    // A file open past the watcher's tries: the folder and its record wait for the next start.
    void fileHeldPastTheWatcherLeftToTheNextStart()
    {
        QProcess program;
        std::vector<Tree> trees;
        unsigned long watcher = 0;
        QVERIFY(startWatchedProgram(program, trees, watcher));
        HANDLE file = holdNewFile(trees[0].folder + QStringLiteral("/Cookies-journal"));
        QVERIFY(file != INVALID_HANDLE_VALUE);

        program.kill();
        QVERIFY(waitForEnd(program));
        QTRY_VERIFY_WITH_TIMEOUT(!runs(watcher), kWatcherGivesUp);
        QVERIFY(QFileInfo::exists(trees[0].folder + kRecord));
        QVERIFY(!QFileInfo::exists(trees[1].folder));
        ::CloseHandle(file);

        QProcess next;
        std::vector<Tree> nextTrees;
        QVERIFY(startWatchedProgram(next, nextTrees, watcher));
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(trees[0].folder), kCleanUpWait);
        next.kill();
        QVERIFY(waitForEnd(next));
        for (const Tree& tree : nextTrees)
            QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(tree.folder), kCleanUpWait);
        QTRY_VERIFY_WITH_TIMEOUT(!runs(watcher), kCleanUpWait);
    }

    void nextStartRemovesWhatIsLeft()
    {
        QProcess first;
        std::vector<Tree> left;
        unsigned long watcher = 0;
        QVERIFY(startWatchedProgram(first, left, watcher));
        kill(watcher);
        first.kill();
        QVERIFY(waitForEnd(first));
        QTRY_VERIFY_WITH_TIMEOUT(!runs(watcher), kCleanUpWait);
        for (const Tree& tree : left) {
            QTRY_VERIFY_WITH_TIMEOUT(!runs(tree.id), kCleanUpWait);
            QVERIFY(QFileInfo::exists(tree.folder + QStringLiteral("/Cookies")));
        }

        const QString temporary = QDir::tempPath();
        const QString unrecorded = temporary + QStringLiteral("/zorvanti-unrecorded");
        const QString other = temporary + QStringLiteral("/test_watcher-other");
        const QString misrecorded = temporary + QStringLiteral("/zorvanti-misrecorded");
        const QString unreadable = temporary + QStringLiteral("/zorvanti-unreadable");
        const QString emptyRecord = temporary + QStringLiteral("/zorvanti-empty-record");
        makeDirectory(unrecorded);
        makeDirectory(other);
        // This test runs, but was not created at that time.
        makeDirectory(misrecorded,
                      QByteArray::number(qulonglong(::GetCurrentProcessId())) + " 1\n");
        // A record that cannot be judged: its folder may be a running Zorvanti's.
        makeDirectory(unreadable, "written by hand\n");
        makeDirectory(emptyRecord, "");

        QProcess next;
        std::vector<Tree> trees;
        QVERIFY(startWatchedProgram(next, trees, watcher));
        for (const Tree& tree : left)
            QTRY_VERIFY2_WITH_TIMEOUT(!QFileInfo::exists(tree.folder), qPrintable(tree.folder),
                                      kCleanUpWait);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(misrecorded), kCleanUpWait);
        for (const Tree& tree : trees)
            QVERIFY(QFileInfo::exists(tree.folder + QStringLiteral("/Cookies")));
        for (const QString& kept : {unrecorded, other, unreadable, emptyRecord})
            QVERIFY2(QFileInfo::exists(kept), qPrintable(kept));
        QVERIFY(QFileInfo::exists(unreadable + kRecord));

        next.kill();
        QVERIFY(waitForEnd(next));
        for (const Tree& tree : trees)
            QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(tree.folder), kCleanUpWait);
        QTRY_VERIFY_WITH_TIMEOUT(!runs(watcher), kCleanUpWait);
        for (const QString& kept : {unrecorded, other, unreadable, emptyRecord}) {
            QVERIFY2(QFileInfo::exists(kept), qPrintable(kept));
            QVERIFY(QDir(kept).removeRecursively());
        }
    }

    void cleanupTestCase()
    {
        QTRY_VERIFY_WITH_TIMEOUT(processesNamed(QStringLiteral(PROCESS_TREE)).empty(),
                                 kCleanUpWait);
        QTRY_VERIFY_WITH_TIMEOUT(processesNamed(kWatcher).empty(), kCleanUpWait);
    }
};

ZORVANTI_TEST_MAIN(WatcherTest)
#include "test_watcher.moc"
