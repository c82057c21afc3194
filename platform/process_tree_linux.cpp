// Linux: a tree is the process group its program leads, known by its mark.
// The parent-death signal kills the program when its starting thread ends.
#include "platform/process_tree.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include "platform/files.h"
#include "platform/guardian_linux.h"
#include "platform/process_identity_linux.h"
#include "platform/tree_folders.h"
#include "platform/tree_folders_linux.h"
#include "platform/tree_process.h"

namespace platform {

namespace {

class GroupedTreeProcess : public TreeProcess {
public:
    using TreeProcess::TreeProcess;

protected:
    void programCreated() override;
    // In the child, before exec.
    void setupChildProcess() override
    {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    }
};

struct Tree {
    QString folder;
    TreeIdentity identity;
};
std::mutex treesMutex;
std::map<std::int64_t, Tree> trees;

void GroupedTreeProcess::programCreated()
{
    const auto pid = static_cast<pid_t>(processId());
    // Unreaped, so the id is still the program's.
    const unsigned long long started = startTimeOf(pid);
    {
        std::lock_guard<std::mutex> lock(treesMutex);
        trees[pid] =
            Tree{folder(), {pid, treeMark(QFile::encodeName(folder()).toStdString()), 0, started}};
    }
    noteTreeLeader(folder(), pid, started);
    guardTree(pid, folder());
}

// Empty for an id that is no unreleased tree.
std::string markOf(std::int64_t tree)
{
    std::lock_guard<std::mutex> lock(treesMutex);
    const auto found = trees.find(tree);
    return found == trees.end() ? std::string() : found->second.identity.mark;
}

std::vector<pid_t> membersOf(std::int64_t tree)
{
    TreeIdentity identity;
    {
        std::lock_guard<std::mutex> lock(treesMutex);
        const auto found = trees.find(tree);
        if (found == trees.end())
            return {};
        identity = found->second.identity;
    }
    const auto members = treeMembers(identity);
    std::lock_guard<std::mutex> lock(treesMutex);
    const auto found = trees.find(tree);
    if (found != trees.end())
        found->second.identity.lastMarkedSeen =
            std::max(found->second.identity.lastMarkedSeen, identity.lastMarkedSeen);
    return members;
}

// True once the members are gone; a member forked meanwhile is signalled too.
bool signalTreeAndWait(std::int64_t tree, int signal, std::chrono::milliseconds bound)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + bound;
    std::set<pid_t> signalled;
    for (;;) {
        const auto members = membersOf(tree);
        if (members.empty())
            return true;
        std::vector<pid_t> unsignalled;
        for (pid_t pid : members)
            if (signalled.insert(pid).second)
                unsignalled.push_back(pid);
        signalMembers(static_cast<pid_t>(tree), unsignalled, signal);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        if (!waitForAnyToEnd(members, static_cast<int>(left.count())))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace

std::unique_ptr<QProcess> newProcessTree(QString& error)
{
    const QString folder = newTreeFolder(error);
    if (folder.isEmpty())
        return nullptr;
    auto process = std::make_unique<GroupedTreeProcess>(folder);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), folder);
    environment.insert(QLatin1String(kTreeMarkName), folder);
    process->setProcessEnvironment(environment);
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
        // Wakes when it ends, whoever reaps it.
        if (!waitForAnyToEnd({static_cast<pid_t>(tree)}, static_cast<int>(left.count())))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void endProgram(std::int64_t tree, std::chrono::milliseconds grace)
{
    // Seen while the program leads the group, the rest is told better later.
    membersOf(tree);
    const std::string mark = markOf(tree);
    signalMarked(static_cast<pid_t>(tree), mark, SIGTERM);
    if (waitForProgramEnd(tree, grace))
        return;
    signalMarked(static_cast<pid_t>(tree), mark, SIGKILL);
    waitForProgramEnd(tree, grace);
}

bool treeRunning(std::int64_t tree)
{
    return !membersOf(tree).empty();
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
        std::lock_guard<std::mutex> lock(treesMutex);
        const auto found = trees.find(tree);
        if (found == trees.end())
            return;
        folder = found->second.folder;
        trees.erase(found);
    }
    // An unmarked helper may still be writing for a moment.
    for (int attempt = 0; attempt < 10 && QFileInfo::exists(folder); ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        removeTreeFolder(folder);
    }
    stopGuardingTree(tree);
}

}  // namespace platform
