// SPDX-License-Identifier: GPL-3.0-or-later
// A process tree (a Job Object): one call ends it, children included; releasing it also deletes
// its folder; however the process that owns the tree ends, the whole tree ends.
#include <memory>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include "platform/process_tree.h"
#include "platform/system.h"
#include "tests/support/process_end.h"
#include "tests/support/test_main.h"
#include "tests/windows/windows_processes.h"

namespace {

constexpr int kEndWait = 10000;

QString processTree()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/" PROCESS_TREE);
}

std::unique_ptr<QProcess> newTree()
{
    QString error;
    auto tree = platform::newProcessTree(error);
    if (!tree)
        qFatal("%s", qPrintable(error));
    return tree;
}

// The tree's folder: the temporary directory of its programs.
QString folderOf(QProcess& tree)
{
    const QString temporary = tree.processEnvironment().value(QStringLiteral("TMP"));
    return QDir::fromNativeSeparators(temporary);
}

std::int64_t readProcessId(QProcess& process)
{
    if (!process.waitForReadyRead(20000))
        return 0;
    return process.readLine().trimmed().toLongLong();
}

}  // namespace

class ProcessTreeWindowsTest : public QObject {
    Q_OBJECT

private slots:
    void endingTheProgramLeavesItsChildToTheTree()
    {
        const auto child = newTree();
        child->start(processTree(), {QStringLiteral("middle")});
        QVERIFY(child->waitForStarted());
        const std::int64_t childId = platform::treeId(*child);
        QCOMPARE(childId, std::int64_t(child->processId()));
        const std::int64_t grandchildId = readProcessId(*child);
        QVERIFY(grandchildId > 0);
        QVERIFY(platform::programRunning(childId));
        QVERIFY(platform::programRunning(grandchildId));
        QVERIFY(platform::treeRunning(childId));

        platform::endProgram(childId, std::chrono::milliseconds(kEndWait));
        QVERIFY(waitForEnd(*child, kEndWait));
        QVERIFY(!platform::programRunning(childId));
        QVERIFY(platform::programRunning(grandchildId));
        QVERIFY(platform::treeRunning(childId));

        platform::endTree(childId, std::chrono::milliseconds(kEndWait));
        QVERIFY(!platform::programRunning(grandchildId));
        QVERIFY(!platform::treeRunning(childId));
        platform::releaseTree(childId);
    }

    // Once a tree is released, none of its processes remain, nor its folder.
    void releasingATreeEndsWhatIsLeftOfIt()
    {
        const auto child = newTree();
        const QString folder = folderOf(*child);
        QVERIFY(QFileInfo(folder).isDir());
        QFile file(folder + QStringLiteral("/profile"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        child->start(processTree(), {QStringLiteral("middle")});
        QVERIFY(child->waitForStarted());
        const std::int64_t childId = platform::treeId(*child);
        const std::int64_t grandchildId = readProcessId(*child);
        QVERIFY(grandchildId > 0);

        platform::releaseTree(childId);
        QVERIFY(platform::waitForProgramEnd(grandchildId, std::chrono::milliseconds(kEndWait)));
        QVERIFY(waitForEnd(*child, kEndWait));
        QVERIFY(!QFileInfo::exists(folder));
    }

    void endingTheHolderEndsItsWholeGroup_data()
    {
        QTest::addColumn<bool>("killed");
        QTest::newRow("killed") << true;
        QTest::newRow("ends by itself") << false;
    }

    void endingTheHolderEndsItsWholeGroup()
    {
        QFETCH(bool, killed);
        QProcess holder;
        holder.start(processTree(), {QStringLiteral("holder")});
        QVERIFY(holder.waitForStarted());
        QVERIFY(holder.waitForReadyRead(20000));
        const QList<QByteArray> ids = holder.readLine().trimmed().split(' ');
        QCOMPARE(ids.size(), 2);
        const std::int64_t childId = ids[0].toLongLong();
        const std::int64_t grandchildId = ids[1].toLongLong();
        QVERIFY(childId > 0 && grandchildId > 0);
        QVERIFY(platform::programRunning(childId));
        QVERIFY(platform::programRunning(grandchildId));

        if (killed)
            holder.kill();
        else
            holder.closeWriteChannel();
        QVERIFY(waitForEnd(holder, kEndWait));
        QTRY_VERIFY_WITH_TIMEOUT(!platform::programRunning(childId), kEndWait);
        QTRY_VERIFY_WITH_TIMEOUT(!platform::programRunning(grandchildId), kEndWait);
    }

    void cleanupTestCase()
    {
        QTRY_VERIFY_WITH_TIMEOUT(processesNamed(QStringLiteral(PROCESS_TREE)).empty(), kEndWait);
    }
};

ZORVANTI_TEST_MAIN(ProcessTreeWindowsTest)
#include "test_process_tree_windows.moc"
