// Nothing with a login outlives the program on Windows: a program killed outright has its trees
// ended by their jobs and their folders deleted by its watcher within seconds; when the program
// and its watcher are killed at once, the next start removes those folders, and nothing that is
// not provably a run's: a directory without a record, and a folder whose record names a process
// that runs but is not the one that made it, which goes while that process lives on.
#include <vector>

#include <windows.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include "tests/support/test_main.h"
#include "tests/windows/windows_processes.h"

namespace {

constexpr int kCleanUpWait = 10000;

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

// The program's watcher: the one process of its name that is neither the program nor a tree.
unsigned long watcherOf(const QProcess& program, const std::vector<Tree>& trees)
{
    for (unsigned long id : processesNamed(QStringLiteral(PROCESS_TREE))) {
        bool known = id == static_cast<unsigned long>(program.processId());
        for (const Tree& tree : trees)
            known = known || id == tree.id;
        if (!known)
            return id;
    }
    return 0;
}

void makeDirectory(const QString& path, const QByteArray& record = {})
{
    QVERIFY(QDir().mkpath(path));
    if (record.isEmpty())
        return;
    QFile file(path + QStringLiteral("/.zorvanti-owner"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(record);
}

}  // namespace

class WatcherTest : public QObject {
    Q_OBJECT

private slots:
    void programKilledOutright()
    {
        QProcess program;
        const std::vector<Tree> trees = startProgram(program);
        QCOMPARE(trees.size(), size_t(2));
        for (const Tree& tree : trees) {
            QVERIFY(runs(tree.id));
            QVERIFY2(QFileInfo::exists(tree.folder + QStringLiteral("/Cookies")),
                     qPrintable(tree.folder));
        }
        QTRY_VERIFY(watcherOf(program, trees) != 0);

        program.kill();
        QVERIFY(program.waitForFinished());
        for (const Tree& tree : trees) {
            QTRY_VERIFY_WITH_TIMEOUT(!runs(tree.id), kCleanUpWait);
            QTRY_VERIFY2_WITH_TIMEOUT(!QFileInfo::exists(tree.folder), qPrintable(tree.folder),
                                      kCleanUpWait);
        }
    }

    void nextStartRemovesWhatIsLeft()
    {
        QProcess first;
        const std::vector<Tree> left = startProgram(first);
        QCOMPARE(left.size(), size_t(2));
        unsigned long watcher = 0;
        QTRY_VERIFY((watcher = watcherOf(first, left)) != 0);
        kill(watcher);
        first.kill();
        QVERIFY(first.waitForFinished());
        QTRY_VERIFY_WITH_TIMEOUT(!runs(watcher), kCleanUpWait);
        for (const Tree& tree : left) {
            QTRY_VERIFY_WITH_TIMEOUT(!runs(tree.id), kCleanUpWait);
            QVERIFY(QFileInfo::exists(tree.folder + QStringLiteral("/Cookies")));
        }

        const QString temporary = QDir::tempPath();
        const QString unrecorded = temporary + QStringLiteral("/zorvanti-unrecorded");
        const QString other = temporary + QStringLiteral("/test_watcher-other");
        const QString misrecorded = temporary + QStringLiteral("/zorvanti-misrecorded");
        makeDirectory(unrecorded);
        makeDirectory(other);
        // This test runs, but was not created at that time.
        makeDirectory(misrecorded,
                      QByteArray::number(qulonglong(::GetCurrentProcessId())) + " 1\n");

        QProcess next;
        const std::vector<Tree> trees = startProgram(next);
        QCOMPARE(trees.size(), size_t(2));
        for (const Tree& tree : left)
            QTRY_VERIFY2_WITH_TIMEOUT(!QFileInfo::exists(tree.folder), qPrintable(tree.folder),
                                      kCleanUpWait);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(misrecorded), kCleanUpWait);
        for (const Tree& tree : trees)
            QVERIFY(QFileInfo::exists(tree.folder + QStringLiteral("/Cookies")));
        QVERIFY(QFileInfo::exists(unrecorded));
        QVERIFY(QFileInfo::exists(other));

        next.kill();
        QVERIFY(next.waitForFinished());
        for (const Tree& tree : trees)
            QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(tree.folder), kCleanUpWait);
        QVERIFY(QDir(unrecorded).removeRecursively());
        QVERIFY(QDir(other).removeRecursively());
    }

    void cleanupTestCase()
    {
        QTRY_VERIFY_WITH_TIMEOUT(processesNamed(QStringLiteral(PROCESS_TREE)).empty(),
                                 kCleanUpWait);
    }
};

ZORVANTI_TEST_MAIN(WatcherTest)
#include "test_watcher.moc"
