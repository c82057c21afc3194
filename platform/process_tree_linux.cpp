// Linux: a tree is the process group that the started program leads, known by the mark its
// processes carry (process_identity_linux.h); the kernel kills the program when the thread that
// started it ends (the parent-death signal follows that thread).
#include "platform/process_tree.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include "platform/files.h"
#include "platform/guardian_linux.h"
#include "platform/process_identity_linux.h"

namespace platform {

namespace {

class TreeProcess : public QProcess {
public:
    using QProcess::setProcessState;

protected:
    // In the forked child, before it execs.
    void setupChildProcess() override
    {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    }
};

// The folder of each tree that has not been released.
std::mutex foldersMutex;
std::map<std::int64_t, QString> folders;

void noteStarted(std::int64_t tree, const QString& folder)
{
    {
        std::lock_guard<std::mutex> lock(foldersMutex);
        folders[tree] = folder;
    }
    guardTree(tree, folder);
}

// The mark of a tree that has not been released; empty for any other id.
std::string markOf(std::int64_t tree)
{
    std::lock_guard<std::mutex> lock(foldersMutex);
    const auto found = folders.find(tree);
    return found == folders.end() ? std::string()
                                  : treeMark(QFile::encodeName(found->second).toStdString());
}

bool waitForGroupEnd(pid_t group, const std::string& mark, std::chrono::milliseconds bound)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + bound;
    for (;;) {
        const auto members = treeMembers(group, mark);
        if (members.empty())
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        if (!waitForAnyToEnd(members, static_cast<int>(left.count())))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Sends the signal to the tree's members and waits for them to be gone; true once they are.
bool signalTreeAndWait(std::int64_t tree, int signal, std::chrono::milliseconds bound)
{
    const auto group = static_cast<pid_t>(tree);
    const std::string mark = markOf(tree);
    const auto members = treeMembers(group, mark);
    if (members.empty())
        return true;
    signalMembers(group, members, signal);
    return waitForGroupEnd(group, mark, bound);
}

}  // namespace

std::unique_ptr<QProcess> newProcessTree(const QString& folder)
{
    auto process = std::make_unique<TreeProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), folder);
    environment.insert(QLatin1String(kTreeMarkName), folder);
    process->setProcessEnvironment(environment);
    QProcess* started = process.get();
    QObject::connect(started, &QProcess::stateChanged, started,
                     [started, folder](QProcess::ProcessState state) {
                         if (state == QProcess::Running)
                             noteStarted(started->processId(), folder);
                     },
                     Qt::DirectConnection);
    return process;
}

std::int64_t treeId(const QProcess& process)
{
    return process.processId();
}

bool programRunning(std::int64_t tree)
{
    return carriesMark(static_cast<pid_t>(tree), markOf(tree));
}

bool waitForProgramEnd(std::int64_t tree, std::chrono::milliseconds bound)
{
    const std::string mark = markOf(tree);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (carriesMark(static_cast<pid_t>(tree), mark)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        // Wakes once the process has ended, whoever reaps it.
        if (!waitForAnyToEnd({static_cast<pid_t>(tree)}, static_cast<int>(left.count())))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void endProgram(std::int64_t tree, std::chrono::milliseconds grace)
{
    const std::string mark = markOf(tree);
    signalMarked(static_cast<pid_t>(tree), mark, SIGTERM);
    if (waitForProgramEnd(tree, grace))
        return;
    signalMarked(static_cast<pid_t>(tree), mark, SIGKILL);
    waitForProgramEnd(tree, grace);
}

bool treeRunning(std::int64_t tree)
{
    return !treeMembers(static_cast<pid_t>(tree), markOf(tree)).empty();
}

void endTree(std::int64_t tree, std::chrono::milliseconds grace)
{
    if (!signalTreeAndWait(tree, SIGTERM, grace))
        signalTreeAndWait(tree, SIGKILL, grace);
}

void killTree(std::int64_t tree, std::chrono::milliseconds bound)
{
    signalTreeAndWait(tree, SIGKILL, bound);
}

void releaseTree(std::int64_t tree)
{
    QString folder;
    {
        std::lock_guard<std::mutex> lock(foldersMutex);
        const auto found = folders.find(tree);
        if (found == folders.end())
            return;
        folder = found->second;
        folders.erase(found);
    }
    removeFolder(folder);
    stopGuardingTree(tree);
}

void collect(QProcess& process, std::chrono::milliseconds bound)
{
    if (process.state() == QProcess::NotRunning || process.waitForFinished(int(bound.count())))
        return;
    if (!programRunning(treeId(process)))
        static_cast<TreeProcess&>(process).setProcessState(QProcess::NotRunning);
}

}  // namespace platform
