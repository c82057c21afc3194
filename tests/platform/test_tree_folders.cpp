// SPDX-License-Identifier: GPL-3.0-or-later
// The trees' private folders: made where a browser's socket fits whatever the temporary directory,
// deleted without following links or leaving the mount, and removed by a later start only when
// their maker is surely gone. A tree of zombies alone has ended.
#include <csignal>
#include <cstdio>

#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/files.h"
#include "platform/process_identity_linux.h"
#include "platform/process_tree.h"
#include "platform/tree_folders.h"
#include "tests/support/directory_entries.h"
#include "tests/support/process_table.h"
#include "tests/support/test_files.h"

namespace {

using namespace std::chrono_literals;

// A socket path has room for 107 bytes; a browser's singleton socket lies 45 bytes below the
// folder it is given as its temporary directory.
constexpr int kLongestFolderPath = 107 - 45;

// A directory below `base` whose absolute path is exactly `length` bytes long.
QString directoryOfLength(const QString& base, int length)
{
    QString path = base;
    while (path.size() < length) {
        const int room = length - path.size() - 1;
        path += '/' + QString(std::min(room, 200), 'd');
    }
    QDir().mkpath(path);
    return path;
}

QString readRecord(const QString& folder)
{
    QFile file(folder + "/.zorvanti-owner");
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QByteArray linkText(const char* path)
{
    char target[256];
    const ssize_t length = ::readlink(path, target, sizeof target);
    return length > 0 ? QByteArray(target, int(length)) : QByteArray();
}

QByteArray bootId()
{
    QFile file("/proc/sys/kernel/random/boot_id");
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

// This process's start time, as its record gives it.
QByteArray ownStartTime()
{
    return QByteArray::number(platform::startTimeOfThisProcess());
}

// The record's first line for a maker of this process's boot and namespaces.
QByteArray recordLine(const QByteArray& pid, const QByteArray& started)
{
    return pid + ' ' + started + ' ' + bootId() + ' ' + linkText("/proc/self/ns/pid") + ' '
           + linkText("/proc/self/ns/time") + '\n';
}

// Runs `inside` in a child of its own mount namespace, as root; what it writes to the pipe comes
// back.
template <typename Inside>
QByteArray inOwnMountNamespace(Inside inside)
{
    int reported[2];
    if (::pipe(reported) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(reported[0]);
        QByteArray answer = "no mount namespace";
        if (::unshare(CLONE_NEWNS) == 0
            && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
            answer = inside();
        [[maybe_unused]] const auto written =
            ::write(reported[1], answer.constData(), answer.size());
        ::_exit(0);
    }
    ::close(reported[1]);
    QByteArray answer;
    char buffer[4096];
    for (ssize_t count; (count = ::read(reported[0], buffer, sizeof buffer)) > 0;)
        answer.append(buffer, int(count));
    ::close(reported[0]);
    ::waitpid(child, nullptr, 0);
    return answer;
}

// Writes to the file until its file system has no room left.
bool fillUp(const char* path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray block(4096, 'x');
    qint64 written = 0;
    while (file.write(block) == block.size() && file.flush())
        written += block.size();
    return written > 0;
}

bool zombieIn(pid_t group)
{
    QDir proc("/proc");
    for (const QString& entry : proc.entryList(QDir::Dirs)) {
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2 && fields[0] == "Z" && fields[2].toInt() == group)
            return true;
    }
    return false;
}

}  // namespace

class TreeFoldersTest : public QObject {
    Q_OBJECT

    QTemporaryDir runtime_;
    QByteArray temporary_;

private slots:
    void initTestCase()
    {
        QVERIFY(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0);
        temporary_ = qgetenv("TMPDIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
    }

    void cleanup() { qputenv("TMPDIR", temporary_); }

    void folderFitsWhateverTheTemporaryDirectory_data()
    {
        QTest::addColumn<QString>("temporary");  // its length, "relative", "missing" or "a file"
        QTest::addColumn<bool>("madeThere");     // else in /tmp
        QTest::newRow("40 bytes") << "40" << true;
        QTest::newRow("46 bytes, the longest that fits") << "46" << true;
        QTest::newRow("47 bytes") << "47" << false;
        QTest::newRow("80 bytes") << "80" << false;
        QTest::newRow("200 bytes") << "200" << false;
        QTest::newRow("relative") << "relative" << true;
        QTest::newRow("relative, in a long working directory") << "relative, long" << false;
        QTest::newRow("missing") << "missing" << false;
        QTest::newRow("a file") << "a file" << false;
    }

    void folderFitsWhateverTheTemporaryDirectory()
    {
        QFETCH(QString, temporary);
        QFETCH(bool, madeThere);
        QTemporaryDir base("/tmp/tf-XXXXXX");
        QString given;
        QString expected;  // where it must be made
        bool number = false;
        const int length = temporary.toInt(&number);
        if (number) {
            given = expected = directoryOfLength(base.path(), length);
            QCOMPARE(given.size(), length);
        } else if (temporary.startsWith("relative")) {
            const QString work =
                temporary.endsWith("long") ? directoryOfLength(base.path(), 60) : base.path();
            QVERIFY(QDir(work).mkdir("tmp"));
            QVERIFY(QDir::setCurrent(work));
            given = "tmp";
            expected = work + "/tmp";
        } else if (temporary == "missing") {
            given = expected = base.filePath("gone");
        } else {
            given = expected = base.filePath("file");
            writeFile(given, "not a folder");
        }
        qputenv("TMPDIR", QFile::encodeName(given));
        platform::useAbsoluteTemporaryDirectory();

        QString error;
        const QString folder = platform::createPrivateFolder("zorvanti-", error);
        QVERIFY2(!folder.isEmpty(), qPrintable(error));
        const QString place = madeThere ? expected : QStringLiteral("/tmp");
        QCOMPARE(QFileInfo(folder).absolutePath(), place);
        QVERIFY(QFileInfo(folder).fileName().startsWith("zorvanti-"));
        QVERIFY2(QFile::encodeName(folder).size() <= kLongestFolderPath, qPrintable(folder));
        QCOMPARE(QFileInfo(folder).permissions() & 0x0777,
                 QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
        platform::removeFolder(folder);
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(QDir::setCurrent(QCoreApplication::applicationDirPath()));
    }

    // Each place's own reason, read from the call that failed.
    void noPlaceNamesEveryProblem()
    {
        if (::geteuid() != 0)
            QSKIP("a read-only /tmp needs root");
        const QByteArray error = inOwnMountNamespace([] {
            if (::mount("tmpfs", "/tmp", "tmpfs", MS_RDONLY, nullptr) != 0)
                return QByteArray("no read-only /tmp");
            ::setenv("TMPDIR", "/tmp/gone", 1);
            ::setenv("XDG_RUNTIME_DIR", "/tmp", 1);
            QString problem;
            const QString folder = platform::createPrivateFolder("zorvanti-", problem);
            return folder.isEmpty() ? problem.toUtf8() : QByteArray("made ") + folder.toUtf8();
        });
        QCOMPARE(error,
                 QByteArray("cannot create a folder in /tmp/gone: No such file or directory; "
                            "cannot create a folder in /tmp: Read-only file system"));
    }

    // A place another user could swap the program's folder in is passed over; with nothing else
    // usable, its reason is given.
    void placesOthersCouldReplaceArePassedOver_data()
    {
        QTest::addColumn<QByteArray>("variable");  // the one naming /tmp/place, or its link
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("othersOwn");
        QTest::addColumn<bool>("throughALink");
        QTest::addColumn<QByteArray>("refusal");  // empty: used
        const QByteArray runtimeRefusal = "it is not a folder of this user's with mode 0700";
        const QByteArray sharedRefusal = "other users may replace what is made in it";
        QTest::newRow("runtime, 0700, own")
            << QByteArray("XDG_RUNTIME_DIR") << 0700 << false << false << QByteArray();
        QTest::newRow("runtime, 0777")
            << QByteArray("XDG_RUNTIME_DIR") << 0777 << false << false << runtimeRefusal;
        QTest::newRow("runtime, 0750")
            << QByteArray("XDG_RUNTIME_DIR") << 0750 << false << false << runtimeRefusal;
        QTest::newRow("runtime, 0700, another user's")
            << QByteArray("XDG_RUNTIME_DIR") << 0700 << true << false << runtimeRefusal;
        QTest::newRow("runtime, a link to an own 0700 folder")
            << QByteArray("XDG_RUNTIME_DIR") << 0700 << false << true << runtimeRefusal;
        QTest::newRow("TMPDIR, 0700, own")
            << QByteArray("TMPDIR") << 0700 << false << false << QByteArray();
        QTest::newRow("TMPDIR, 1777")
            << QByteArray("TMPDIR") << 01777 << false << false << QByteArray();
        QTest::newRow("TMPDIR, a link to an own 0700 folder")
            << QByteArray("TMPDIR") << 0700 << false << true << QByteArray();
        QTest::newRow("TMPDIR, 0777")
            << QByteArray("TMPDIR") << 0777 << false << false << sharedRefusal;
        QTest::newRow("TMPDIR, 0770")
            << QByteArray("TMPDIR") << 0770 << false << false << sharedRefusal;
        QTest::newRow("TMPDIR, 0755, another user's")
            << QByteArray("TMPDIR") << 0755 << true << false << sharedRefusal;
        QTest::newRow("TMPDIR, 1777, another user's")
            << QByteArray("TMPDIR") << 01777 << true << false << sharedRefusal;
    }

    void placesOthersCouldReplaceArePassedOver()
    {
        QFETCH(QByteArray, variable);
        QFETCH(int, mode);
        QFETCH(bool, othersOwn);
        QFETCH(bool, throughALink);
        QFETCH(QByteArray, refusal);
        if (::geteuid() != 0)
            QSKIP("a read-only /tmp and another user's folder need root");
        // /tmp read-only, the place a writable mount inside it.
        const QByteArray seen = inOwnMountNamespace([&] {
            if (::mount("tmpfs", "/tmp", "tmpfs", 0, nullptr) != 0 || ::mkdir("/tmp/place", 0700)
                || ::mount("tmpfs", "/tmp/place", "tmpfs", 0, nullptr) != 0
                || ::chmod("/tmp/place", mode_t(mode)) != 0
                || (othersOwn && ::chown("/tmp/place", 4000000, 4000000) != 0)
                || ::symlink("/tmp/place", "/tmp/link") != 0
                || ::mount(nullptr, "/tmp", nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                return QByteArray("no places");
            ::unsetenv("XDG_RUNTIME_DIR");
            ::setenv("TMPDIR", "/tmp/gone", 1);
            ::setenv(variable.constData(), throughALink ? "/tmp/link" : "/tmp/place", 1);
            QString problem;
            const QString folder = platform::newTreeFolder(problem);
            return folder.isEmpty() ? problem.toUtf8()
                                    : "made in " + QFileInfo(folder).path().toUtf8();
        });
        const QByteArray named = throughALink ? "/tmp/link" : "/tmp/place";
        if (refusal.isEmpty())
            QCOMPARE(seen, "made in " + named);
        else
            QVERIFY2(seen.contains("cannot create a folder in " + named + ": " + refusal),
                     seen.constData());
    }

    // The folder is made but its record cannot be written: the next place serves, and the
    // full one is left as it was.
    void placeWhereTheRecordCannotBeWrittenIsPassedOver_data()
    {
        QTest::addColumn<bool>("everyPlaceFull");
        QTest::newRow("TMPDIR full") << false;
        QTest::newRow("every place full") << true;
    }

    void placeWhereTheRecordCannotBeWrittenIsPassedOver()
    {
        QFETCH(bool, everyPlaceFull);
        if (::geteuid() != 0)
            QSKIP("a full file system needs root");
        // TMPDIR is /tmp/full, a small file system inside the small /tmp.
        const QByteArray seen = inOwnMountNamespace([&] {
            if (::mount("tmpfs", "/tmp", "tmpfs", 0, "size=8k,mode=1777") != 0
                || ::mkdir("/tmp/full", 01777) != 0
                || ::mount("tmpfs", "/tmp/full", "tmpfs", 0, "size=4k,mode=1777") != 0
                || !fillUp("/tmp/full/filling") || (everyPlaceFull && !fillUp("/tmp/filling")))
                return QByteArray("no full file system");
            ::unsetenv("XDG_RUNTIME_DIR");
            ::setenv("TMPDIR", "/tmp/full", 1);
            QString problem;
            const QString folder = platform::newTreeFolder(problem);
            const bool ownRecord = readRecord(folder).startsWith(QString::number(::getpid()) + ' ');
            QByteArray answer = folder.isEmpty()
                                    ? problem.toUtf8()
                                    : "made in " + QFileInfo(folder).path().toUtf8()
                                          + (ownRecord ? " with its record" : " without a record");
            platform::removeFolder(folder);
            return answer + " | left: " + entriesBelow("/tmp").join(',').toUtf8();
        });
        if (everyPlaceFull) {
            QVERIFY2(seen.contains("/.zorvanti-owner: No space left on device"), seen.constData());
            QVERIFY2(seen.endsWith(" | left: filling,full,full/filling"), seen.constData());
        } else {
            QCOMPARE(seen, "made in /tmp with its record | left: full,full/filling");
        }
    }

    void deletionStaysInTheFolder_data()
    {
        QTest::addColumn<QString>("inside");
        QTest::newRow("a link to a folder elsewhere") << "link";
        QTest::newRow("a bind mount of a folder elsewhere") << "bind mount";
    }

    void deletionStaysInTheFolder()
    {
        QFETCH(QString, inside);
        if (inside == "bind mount" && ::geteuid() != 0)
            QSKIP("a bind mount needs root");
        QTemporaryDir temporary;
        QTemporaryDir elsewhere;
        writeFile(elsewhere.filePath("Cookies"), "live login");
        const QString folder = temporary.filePath("zorvanti-profile");
        QVERIFY(QDir().mkpath(folder + "/Default"));
        writeFile(folder + "/Default/Cookies", "the session's own");
        const QString entry = folder + "/Default/elsewhere";
        if (inside == "link") {
            QVERIFY(QFile::link(elsewhere.path(), entry));
            platform::removeFolder(folder);
            QVERIFY(!QFileInfo::exists(folder));
        } else {
            QVERIFY(QDir().mkpath(entry));
            const QByteArray left = inOwnMountNamespace([&] {
                const QByteArray target = QFile::encodeName(entry);
                if (::mount(QFile::encodeName(elsewhere.path()).constData(), target.constData(),
                            nullptr, MS_BIND, nullptr)
                    != 0)
                    return QByteArray("no bind mount");
                platform::removeFolder(folder);
                return entriesBelow(folder).join(',').toUtf8();
            });
            // The mount point and what is mounted there, nothing else.
            QCOMPARE(left, QByteArray("Default,Default/elsewhere,Default/elsewhere/Cookies"));
        }
        QCOMPARE(entriesIn(elsewhere.path()), QStringList{"Cookies"});
    }

    // What is mounted inside a leftover folder holds it: the folder keeps its record, and the
    // start after the mount has gone removes it.
    void folderThatCannotBeEmptiedKeepsItsRecord()
    {
        if (::geteuid() != 0)
            QSKIP("a bind mount needs root");
        QTemporaryDir temporary;
        QTemporaryDir elsewhere;
        writeFile(elsewhere.filePath("Cookies"), "live login");
        qputenv("TMPDIR", QFile::encodeName(temporary.path()));
        const QString folder = temporary.filePath("zorvanti-left");
        QVERIFY(QDir().mkpath(folder + "/Default/mounted"));
        const QByteArray record = recordLine("4000000", "1");
        writeFile(folder + "/.zorvanti-owner", record);
        const QByteArray seen = inOwnMountNamespace([&] {
            const QByteArray target = QFile::encodeName(folder + "/Default/mounted");
            if (::mount(QFile::encodeName(elsewhere.path()).constData(), target.constData(),
                        nullptr, MS_BIND, nullptr)
                != 0)
                return QByteArray("no bind mount");
            const int left = platform::removeLeftoverTreeFolders();
            const QByteArray kept = readRecord(folder).toUtf8();
            ::umount(target.constData());
            return QByteArray::number(left) + ' ' + kept;
        });
        QCOMPARE(seen, "1 " + record);
        QCOMPARE(entriesIn(elsewhere.path()), QStringList{"Cookies"});
        QCOMPARE(platform::removeLeftoverTreeFolders(), 0);
        QVERIFY(!QFileInfo::exists(folder));
    }

    // The program's own end of a tree: its folder goes, what a link in it points to stays.
    void releasedTreeLeavesWhatALinkPointsTo()
    {
        QTemporaryDir temporary;
        QTemporaryDir elsewhere;
        writeFile(elsewhere.filePath("Cookies"), "live login");
        qputenv("TMPDIR", QFile::encodeName(temporary.path()));
        QString error;
        auto tree = platform::newProcessTree(error);
        QVERIFY2(tree, qPrintable(error));
        const QString outside = elsewhere.path();
        tree->start("sh", {"-c", "mkdir \"$TMPDIR/profile\" && ln -s '" + outside
                                     + "' \"$TMPDIR/profile/link\" && ln -s '" + outside
                                     + "' \"$TMPDIR/link\" && exec sleep 600"});
        QVERIFY(tree->waitForStarted());
        const auto id = platform::treeId(*tree);
        const QStringList folders = entriesIn(temporary.path());
        QCOMPARE(folders.size(), 1);
        QTRY_VERIFY(QFileInfo(temporary.filePath(folders.front()) + "/link").isSymLink());
        platform::endTree(id, 2s);
        platform::releaseTree(id);
        platform::reap(*tree, 1s);
        QCOMPARE(entriesIn(temporary.path()), QStringList());
        QCOMPARE(entriesIn(elsewhere.path()), QStringList{"Cookies"});
    }

    void zombiesAreNoMembers()
    {
        QTemporaryDir temporary;
        qputenv("TMPDIR", QFile::encodeName(temporary.path()));
        QString error;
        auto tree = platform::newProcessTree(error);
        QVERIFY2(tree, qPrintable(error));
        // The short-lived child stays a zombie: the program it is left to never reaps it.
        tree->start("sh", {"-c", "sleep 0 & exec sleep 600"});
        QVERIFY(tree->waitForStarted());
        const auto id = platform::treeId(*tree);
        QTRY_VERIFY(zombieIn(pid_t(id)));
        QVERIFY(platform::treeRunning(id));
        platform::endProgram(id, 2s);
        // Both are zombies now, waiting for this process to reap them.
        QVERIFY(zombieIn(pid_t(id)));
        QVERIFY(!platform::programRunning(id));
        QVERIFY(!platform::treeRunning(id));
        platform::releaseTree(id);
        platform::reap(*tree, 1s);
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {}
    }

    void laterStartJudgesTheRecord_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<bool>("removed");
        const QByteArray gone = recordLine("4000000", "1");
        QTest::newRow("maker gone") << gone << true;
        QTest::newRow("maker gone, its tree noted") << gone + "tree 4000000 1\n" << true;
        QTest::newRow("maker of an earlier boot")
            << QByteArray("1 1 00000000-0000-0000-0000-000000000000 pid:[1] time:[1]\n") << true;
        QTest::newRow("maker runs")
            << recordLine(QByteArray::number(::getpid()), ownStartTime()) << false;
        QTest::newRow("maker in another process id namespace")
            << "4000000 1 " + bootId() + " pid:[1] " + linkText("/proc/self/ns/time") + "\n"
            << false;
        QTest::newRow("maker in another time namespace")
            << "4000000 1 " + bootId() + " " + linkText("/proc/self/ns/pid") + " time:[1]\n"
            << false;
        QTest::newRow("a record without namespaces") << "4000000 1 " + bootId() + "\n" << false;
        QTest::newRow("cut short") << gone.left(gone.size() - 1) << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("not a record") << QByteArray("{\"pid\": 4000000}\n") << false;
        QTest::newRow("a tree line that is not one") << gone + "tree x\n" << false;
        QTest::newRow("more than a tree line") << gone + "tree 4000000 1\ntree 4000001 1\n"
                                               << false;
    }

    void laterStartJudgesTheRecord()
    {
        QFETCH(QByteArray, record);
        QFETCH(bool, removed);
        QTemporaryDir temporary;
        qputenv("TMPDIR", QFile::encodeName(temporary.path()));
        const QString folder = temporary.filePath("zorvanti-left");
        QVERIFY(QDir().mkpath(folder + "/Default"));
        writeFile(folder + "/Default/Cookies", "live login");
        writeFile(folder + "/.zorvanti-owner", record);
        QCOMPARE(platform::removeLeftoverTreeFolders(), 0);
        QCOMPARE(!QFileInfo::exists(folder), removed);
        if (!removed)
            QCOMPARE(readRecord(folder), QString::fromUtf8(record));
    }

    void ownRecordSaysWhereItsMakerIs()
    {
        QTemporaryDir temporary;
        qputenv("TMPDIR", QFile::encodeName(temporary.path()));
        QString error;
        const QString folder = platform::newTreeFolder(error);
        QVERIFY2(!folder.isEmpty(), qPrintable(error));
        QCOMPARE(readRecord(folder).toUtf8(),
                 recordLine(QByteArray::number(::getpid()), ownStartTime()));
        QCOMPARE(platform::removeLeftoverTreeFolders(), 0);
        QVERIFY(QFileInfo::exists(folder));
        platform::removeFolder(folder);
    }
};

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    TreeFoldersTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_tree_folders.moc"
