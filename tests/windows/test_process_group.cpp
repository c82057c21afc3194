// A child kept together with everything it starts (a Job Object): killing the child leaves its
// own child to the group, which one call ends; ending the process that holds the group, however
// it ends, ends the whole group.
#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include "platform/platform.h"
#include "tests/support/test_main.h"
#include "tests/windows/windows_processes.h"

namespace {

constexpr int kEndWait = 10000;

QString processTree()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/" PROCESS_TREE);
}

std::int64_t readProcessId(QProcess& process)
{
    if (!process.waitForReadyRead(20000))
        return 0;
    return process.readLine().trimmed().toLongLong();
}

}  // namespace

class ProcessGroupTest : public QObject {
    Q_OBJECT

private slots:
    void killingTheChildLeavesTheGrandchildToTheGroup()
    {
        QProcess child;
        platform::keepTogetherWhenStarted(child);
        child.start(processTree(), {QStringLiteral("middle")});
        QVERIFY(child.waitForStarted());
        const std::int64_t childId = child.processId();
        const std::int64_t grandchildId = readProcessId(child);
        QVERIFY(grandchildId > 0);
        QVERIFY(platform::processRunning(childId));
        QVERIFY(platform::processRunning(grandchildId));
        QVERIFY(platform::processGroupAlive(childId));

        platform::signalProcess(childId, platform::Signal::Kill);
        QVERIFY(platform::waitForProcessEnd(childId, std::chrono::milliseconds(kEndWait)));
        QVERIFY(child.waitForFinished(kEndWait));
        QVERIFY(!platform::processRunning(childId));
        QVERIFY(platform::processRunning(grandchildId));
        QVERIFY(platform::processGroupAlive(childId));
        QVERIFY(!platform::waitForProcessGroupEnd(childId, std::chrono::milliseconds(100)));

        platform::signalProcessGroup(childId, platform::Signal::Terminate);
        QVERIFY(platform::waitForProcessGroupEnd(childId, std::chrono::milliseconds(kEndWait)));
        QVERIFY(!platform::processRunning(grandchildId));
        QVERIFY(!platform::processGroupAlive(childId));
    }

    // Once a child is forgotten, nothing of its group may hold on.
    void forgettingAChildEndsWhatIsLeftOfItsGroup()
    {
        QProcess child;
        platform::keepTogetherWhenStarted(child);
        child.start(processTree(), {QStringLiteral("middle")});
        QVERIFY(child.waitForStarted());
        const std::int64_t childId = platform::childProcessId(child);
        QCOMPARE(childId, std::int64_t(child.processId()));
        const std::int64_t grandchildId = readProcessId(child);
        QVERIFY(grandchildId > 0);

        platform::forgetChild(childId);
        QVERIFY(platform::waitForProcessEnd(grandchildId, std::chrono::milliseconds(kEndWait)));
        QVERIFY(child.waitForFinished(kEndWait));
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
        QVERIFY(platform::processRunning(childId));
        QVERIFY(platform::processRunning(grandchildId));

        if (killed)
            platform::signalProcess(holder.processId(), platform::Signal::Kill);
        else
            holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(kEndWait));
        QTRY_VERIFY_WITH_TIMEOUT(!platform::processRunning(childId), kEndWait);
        QTRY_VERIFY_WITH_TIMEOUT(!platform::processRunning(grandchildId), kEndWait);
    }

    // Windows looks beside a program first for the programs it starts by name; so does the tool.
    void programsBesideTheToolAreFoundFirst()
    {
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", "C:\\windows\\system32");
        const QString found = platform::findProgram(QStringLiteral("process_tree"));
        qputenv("PATH", path);
        QCOMPARE(QFileInfo(found), QFileInfo(processTree()));
        QVERIFY(platform::findProgram(QStringLiteral("no_such_program")).isEmpty());
    }

    void cleanupTestCase()
    {
        QTRY_VERIFY_WITH_TIMEOUT(processesNamed(QStringLiteral(PROCESS_TREE)).empty(), kEndWait);
    }
};

ZORVANTI_TEST_MAIN(ProcessGroupTest)
#include "test_process_group.moc"
