// Linux: a tree's processes known by the mark in their environment, signalled through pidfds.
#include "platform/process_identity_linux.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

const char* const kTreeMarkName = "ZORVANTI_TREE";

namespace {

constexpr std::chrono::milliseconds kExecSetUpBound{200};
// PF_EXITING of the kernel's process flags.
constexpr unsigned kExitingFlag = 0x4;

struct ProcessState {
    char state = 0;
    pid_t group = 0;
    unsigned flags = 0;
    unsigned long long started = 0;
    // Ended or ending: no signal can change it any more.
    bool ending() const { return state == 'Z' || state == 'X' || (flags & kExitingFlag) != 0; }
};

bool readProcessState(const char* path, ProcessState& result)
{
    std::FILE* file = std::fopen(path, "r");
    if (!file)
        return false;
    char line[1024];
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    const char* afterName = read ? std::strrchr(line, ')') : nullptr;
    int group = 0;
    // After the name: state, parent, group, three fields, the flags, then 12 fields before the
    // start time.
    if (!afterName
        || std::sscanf(afterName + 1,
                       " %c %*d %d %*d %*d %*d %u %*u %*u %*u %*u %*u %*u %*d %*d "
                       "%*d %*d %*d %*d %llu",
                       &result.state, &group, &result.flags, &result.started)
               != 4)
        return false;
    result.group = group;
    return true;
}

bool readProcessState(pid_t pid, ProcessState& result)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    return readProcessState(path, result);
}

// Now, in the ticks since boot that start times use.
unsigned long long ticksSinceBoot()
{
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    return static_cast<unsigned long long>(now.tv_sec) * perSecond
           + static_cast<unsigned long long>(now.tv_nsec) / (1000000000 / perSecond);
}

// An ending process takes no signal any more, and a zombie runs nothing.
bool liveInGroup(pid_t pid, pid_t group)
{
    ProcessState process;
    return readProcessState(pid, process) && process.group == group && !process.ending();
}

// False when it cannot be read (another user's, gone).
bool readEnvironment(pid_t pid, std::string& text)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/environ", static_cast<int>(pid));
    text.clear();
    const int file = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    char buffer[8192];
    for (ssize_t count; (count = ::read(file, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(count));
    ::close(file);
    return true;
}

// A process inside exec shows an empty environment until its new program is set up: a child
// its program started just before ending would pass for a stranger.
std::string environmentOf(pid_t pid)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + kExecSetUpBound;
    std::string text;
    ProcessState process;
    while (readEnvironment(pid, text) && text.empty() && Clock::now() < deadline
           && readProcessState(pid, process) && !process.ending())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return text;
}

int openProcessHandle(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// A pidfd turns readable when its process ends.
bool stillRunning(int handle)
{
    pollfd ended{handle, POLLIN, 0};
    return ::poll(&ended, 1, 0) == 0;
}

// Checks `isStill` while holding a pidfd: the check is about the one signalled.
template <typename Check>
void signalIf(pid_t pid, int signal, Check isStill)
{
    const int handle = openProcessHandle(pid);
    if (handle < 0) {
        // A kernel without pidfds: check and signal as close together as can be.
        if (errno == ENOSYS && isStill())
            ::kill(pid, signal);
        return;
    }
    if (isStill() && stillRunning(handle))
        ::syscall(SYS_pidfd_send_signal, handle, signal, nullptr, 0);
    ::close(handle);
}

}  // namespace

std::string treeMark(const std::string& folder)
{
    return std::string(kTreeMarkName) + "=" + folder;
}

bool carriesMark(pid_t pid, const std::string& mark)
{
    if (pid <= 0 || mark.empty())
        return false;
    const std::string environment = environmentOf(pid);
    for (std::size_t at = 0; at < environment.size();) {
        const std::size_t end = environment.find('\0', at);
        const std::size_t length = (end == std::string::npos ? environment.size() : end) - at;
        if (length == mark.size() && environment.compare(at, length, mark) == 0) {
            ProcessState process;
            return readProcessState(pid, process) && process.state != 'Z' && process.state != 'X';
        }
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return false;
}

unsigned long long startTimeOf(pid_t pid)
{
    ProcessState process;
    return pid > 0 && readProcessState(pid, process) ? process.started : 0;
}

unsigned long long startTimeOfThisProcess()
{
    ProcessState process;
    return readProcessState("/proc/self/stat", process) ? process.started : 0;
}

std::vector<pid_t> treeMembers(TreeIdentity& tree)
{
    if (tree.group <= 0)
        return {};
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return {};
    const unsigned long long scanned = ticksSinceBoot();
    std::vector<std::pair<pid_t, unsigned long long>> unmarked;
    std::vector<pid_t> members;
    bool marked = false;
    while (const dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        // getpgid first: ten times cheaper than reading /proc.
        const auto pid = static_cast<pid_t>(std::atoi(entry->d_name));
        ProcessState process;
        if (::getpgid(pid) != tree.group || !readProcessState(pid, process)
            || process.group != tree.group || process.state == 'Z' || process.state == 'X')
            continue;
        // Its environment is already gone. Waiting for it is safe whoever's it is, and a child
        // its parent's end took along is still the tree's until it has gone.
        if (process.ending()) {
            members.push_back(pid);
        } else if (carriesMark(pid, tree.mark)) {
            marked = true;
            members.push_back(pid);
        } else {
            unmarked.emplace_back(pid, process.started);
        }
    }
    ::closedir(proc);
    // A leader still there after the scan was there during all of it.
    if (marked || (tree.leaderStarted != 0 && startTimeOf(tree.group) == tree.leaderStarted))
        tree.lastMarkedSeen = scanned;
    for (const auto& [pid, started] : unmarked)
        if (tree.lastMarkedSeen != 0 && started <= tree.lastMarkedSeen)
            members.push_back(pid);
    return members;
}

void signalMembers(pid_t group, const std::vector<pid_t>& members, int signal)
{
    for (pid_t pid : members)
        signalIf(pid, signal, [pid, group] { return liveInGroup(pid, group); });
}

void signalMarked(pid_t pid, const std::string& mark, int signal)
{
    if (pid > 0)
        signalIf(pid, signal, [pid, &mark] { return carriesMark(pid, mark); });
}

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
        ::poll(handles.data(), handles.size(), milliseconds);  // interrupted: callers look again
    for (const pollfd& handle : handles)
        ::close(handle.fd);
    return waited;
}

}  // namespace platform
