// SPDX-License-Identifier: GPL-3.0-or-later
// Linux: a tree is the process group its program leads, known by its mark.
// The parent-death signal kills the program when its starting thread ends.
#include "platform/process_tree.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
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

// Threads that want members at the same time share one reading of the process table: a caller
// waits for the next reading to start and takes its tree's part of it.
class SharedReadings {
public:
    std::vector<pid_t> membersOf(std::int64_t tree)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // One that starts after this call: it sees what the caller has done so far.
        const std::uint64_t needed = started_ + 1;
        wanted_.insert(tree);
        for (;;) {
            const auto found = found_.find(tree);
            if (found != found_.end() && found->second.reading >= needed)
                return found->second.members;
            if (reading_)
                readingEnded_.wait(lock);
            else
                read(lock);
        }
    }

    void forget(std::int64_t tree)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        found_.erase(tree);
    }

private:
    struct Found {
        std::uint64_t reading;
        std::vector<pid_t> members;
    };

    void read(std::unique_lock<std::mutex>& lock)
    {
        reading_ = true;
        const std::uint64_t reading = ++started_;
        const std::set<std::int64_t> wanted = std::move(wanted_);
        wanted_.clear();
        lock.unlock();
        std::map<std::int64_t, std::vector<pid_t>> members;
        try {
            members = readMembers(wanted);
        } catch (...) {
            // Out of memory: the callers see no members rather than wait for ever.
        }
        lock.lock();
        for (std::int64_t tree : wanted)
            found_[tree] = Found{reading, std::move(members[tree])};
        reading_ = false;
        readingEnded_.notify_all();
    }

    // Unreleased trees only; what the reading learnt goes back into their identities.
    static std::map<std::int64_t, std::vector<pid_t>> readMembers(
        const std::set<std::int64_t>& wanted)
    {
        std::vector<std::int64_t> ids;
        std::vector<TreeIdentity> identities;
        {
            std::lock_guard<std::mutex> lock(treesMutex);
            for (std::int64_t tree : wanted) {
                const auto found = trees.find(tree);
                if (found != trees.end()) {
                    ids.push_back(tree);
                    identities.push_back(found->second.identity);
                }
            }
        }
        std::vector<TreeIdentity*> reading;
        for (TreeIdentity& identity : identities)
            reading.push_back(&identity);
        std::vector<std::vector<pid_t>> members = treesMembers(reading);
        std::map<std::int64_t, std::vector<pid_t>> byTree;
        std::lock_guard<std::mutex> lock(treesMutex);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            byTree[ids[i]] = std::move(members[i]);
            // Released meanwhile, perhaps with its id given to a new tree: not updated.
            const auto found = trees.find(ids[i]);
            if (found != trees.end() && found->second.identity.mark == identities[i].mark) {
                found->second.identity.lastMarkedSeen = identities[i].lastMarkedSeen;
                found->second.identity.known = std::move(identities[i].known);
            }
        }
        return byTree;
    }

    std::mutex mutex_;
    std::condition_variable readingEnded_;
    bool reading_ = false;
    std::uint64_t started_ = 0;
    std::set<std::int64_t> wanted_;
    std::map<std::int64_t, Found> found_;
};

SharedReadings& sharedReadings()
{
    static SharedReadings* readings = new SharedReadings;  // also for threads past exit
    return *readings;
}

// Empty for an id that is no unreleased tree.
std::vector<pid_t> membersOf(std::int64_t tree)
{
    if (markOf(tree).empty())
        return {};
    return sharedReadings().membersOf(tree);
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

void noteTreeMembers(std::int64_t tree)
{
    membersOf(tree);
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
    sharedReadings().forget(tree);
    // An unmarked helper may still be writing for a moment.
    for (int attempt = 0; attempt < 10 && QFileInfo::exists(folder); ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        removeTreeFolder(folder);
    }
    stopGuardingTree(tree);
}

}  // namespace platform
