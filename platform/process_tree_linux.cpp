// Linux: a tree is the process group that the started program leads; the kernel kills the
// program when the thread that started it ends (the parent-death signal follows that thread).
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

#include <QProcess>
#include <QProcessEnvironment>

#include "platform/files.h"
#include "platform/guardian_linux.h"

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

struct ProcessState {
    char state = 0;
    pid_t group = 0;
};

// The state letter and the process group from /proc/{pid}/stat; false when it cannot be read.
bool readProcessState(const char* pid, ProcessState& result)
{
    char path[300];
    std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
    std::FILE* file = std::fopen(path, "r");
    if (!file)
        return false;
    char line[1024];
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    const char* afterName = read ? std::strrchr(line, ')') : nullptr;
    int group = 0;
    if (!afterName || std::sscanf(afterName + 1, " %c %*d %d", &result.state, &group) != 2)
        return false;
    result.group = group;
    return true;
}

// A zombie runs nothing; it only waits for its parent, possibly a slow init, to collect it.
bool isZombie(const ProcessState& process)
{
    return process.state == 'Z' || process.state == 'X';
}

// The members of the group that /proc lists and that are not zombies, at most `limit` of them.
// Without /proc, the group leader stands for them all.
std::vector<pid_t> runningMembersOf(pid_t group, std::size_t limit)
{
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return {group};
    std::vector<pid_t> members;
    while (members.size() < limit) {
        const dirent* entry = ::readdir(proc);
        if (!entry)
            break;
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        // Asking the group of each process is ten times cheaper than reading its /proc entry,
        // which only the group's members need, to tell the zombies among them.
        const auto pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (::getpgid(pid) != group)
            continue;
        ProcessState process;
        if (readProcessState(entry->d_name, process) && process.group == group
            && !isZombie(process))
            members.push_back(pid);
    }
    ::closedir(proc);
    return members;
}

bool groupHasRunningMember(pid_t group)
{
    return !runningMembersOf(group, 1).empty();
}

int openProcessHandle(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Waits until one of the processes ends or the time is up; false when they cannot be waited on.
bool waitForAnyToEnd(const std::vector<pid_t>& processes, int milliseconds)
{
    std::vector<pollfd> handles;
    for (pid_t pid : processes) {
        const int handle = openProcessHandle(pid);
        if (handle >= 0)
            handles.push_back({handle, POLLIN, 0});
    }
    const bool waited = !handles.empty();
    if (waited)
        ::poll(handles.data(), handles.size(), milliseconds);  // an interruption only looks again
    for (const pollfd& handle : handles)
        ::close(handle.fd);
    return waited;
}

bool waitForGroupEnd(pid_t group, std::chrono::milliseconds bound)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + bound;
    while (treeRunning(group)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        const auto members = runningMembersOf(group, 64);
        if (!waitForAnyToEnd(members, static_cast<int>(left.count())))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace

std::unique_ptr<QProcess> newProcessTree(const QString& folder)
{
    auto process = std::make_unique<TreeProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), folder);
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
    if (tree <= 0)
        return false;
    if (::kill(static_cast<pid_t>(tree), 0) != 0 && errno != EPERM)
        return false;
    ProcessState process;
    if (readProcessState(std::to_string(tree).c_str(), process))
        return !isZombie(process);
    // Without /proc the signal check above is all there is; with it, the process has just gone.
    return ::access("/proc/self", F_OK) != 0;
}

bool waitForProgramEnd(std::int64_t tree, std::chrono::milliseconds bound)
{
    if (!programRunning(tree))
        return true;
    const int handle = openProcessHandle(static_cast<pid_t>(tree));
    if (handle >= 0) {
        // Readable once the process has ended, whoever reaps it.
        pollfd ended{handle, POLLIN, 0};
        int ready;
        do {
            ready = ::poll(&ended, 1, static_cast<int>(bound.count()));
        } while (ready < 0 && errno == EINTR);
        ::close(handle);
        return ready > 0 || !programRunning(tree);
    }
    // A kernel without process handles: look again every few milliseconds.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (programRunning(tree)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void endProgram(std::int64_t tree, std::chrono::milliseconds grace)
{
    if (tree <= 0)
        return;
    ::kill(static_cast<pid_t>(tree), SIGTERM);
    if (waitForProgramEnd(tree, grace))
        return;
    ::kill(static_cast<pid_t>(tree), SIGKILL);
    waitForProgramEnd(tree, grace);
}

bool treeRunning(std::int64_t tree)
{
    if (tree <= 0)
        return false;
    const auto group = static_cast<pid_t>(tree);
    if (::kill(-group, 0) != 0 && errno != EPERM)
        return false;
    return groupHasRunningMember(group);
}

void endTree(std::int64_t tree, std::chrono::milliseconds grace)
{
    if (!treeRunning(tree))
        return;
    const auto group = static_cast<pid_t>(tree);
    ::kill(-group, SIGTERM);
    if (waitForGroupEnd(group, grace))
        return;
    ::kill(-group, SIGKILL);
    waitForGroupEnd(group, grace);
}

void killTree(std::int64_t tree, std::chrono::milliseconds bound)
{
    if (!treeRunning(tree))
        return;
    ::kill(-static_cast<pid_t>(tree), SIGKILL);
    waitForGroupEnd(static_cast<pid_t>(tree), bound);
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
