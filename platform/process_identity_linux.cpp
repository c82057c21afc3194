// SPDX-License-Identifier: GPL-3.0-or-later
// Linux: a tree's processes known by the mark in their environment, signalled through pidfds.
#include "platform/process_identity_linux.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <map>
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

// A process inside exec shows an empty environment until its new program is set up.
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

// A pidfd turns readable when its process ends. A signal that cuts the look short (a child's
// end) says nothing about it.
bool stillRunning(int handle)
{
    pollfd ended{handle, POLLIN, 0};
    int ready;
    do
        ready = ::poll(&ended, 1, 0);
    while (ready < 0 && errno == EINTR);
    return ready == 0;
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

enum class Environment { Marked, Unmarked, Empty };

bool holdsMark(const std::string& environment, const std::string& mark)
{
    for (std::size_t at = 0; at < environment.size();) {
        const std::size_t end = environment.find('\0', at);
        const std::size_t length = (end == std::string::npos ? environment.size() : end) - at;
        if (length == mark.size() && environment.compare(at, length, mark) == 0)
            return true;
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return false;
}

// Unmarked also when it cannot be read (another user's, gone).
Environment environmentKind(pid_t pid, const std::string& mark)
{
    std::string text;
    if (!readEnvironment(pid, text))
        return Environment::Unmarked;
    if (text.empty())
        return Environment::Empty;
    return holdsMark(text, mark) ? Environment::Marked : Environment::Unmarked;
}

// A process of a tree's group as the reading of the process table found it.
struct Candidate {
    pid_t pid;
    unsigned long long started;
    bool ending;
};

// One tree's part of a reading.
struct Reading {
    explicit Reading(TreeIdentity& tree) : tree(tree) {}
    TreeIdentity& tree;
    std::vector<Candidate> inGroup;
    bool leaderLives = false;
    // A member certainly the tree's was seen: the group was the tree's during the reading.
    bool ours = false;
    std::vector<pid_t> members;
    std::map<pid_t, unsigned long long> known;
    std::vector<Candidate> unmarked;
    // Readable but empty environments: perhaps caught inside exec.
    std::vector<Candidate> empty;

    void takeAsOurs(const Candidate& process)
    {
        ours = true;
        members.push_back(process.pid);
        known[process.pid] = process.started;
    }
};

bool readGroups(std::vector<Reading>& readings)
{
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return false;
    while (const dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        // getpgid first: ten times cheaper than reading /proc.
        const auto pid = static_cast<pid_t>(std::atoi(entry->d_name));
        const pid_t group = ::getpgid(pid);
        const auto inGroup = [group](const Reading& reading) {
            return reading.tree.group == group;
        };
        ProcessState process;
        if (group <= 0 || std::none_of(readings.begin(), readings.end(), inGroup)
            || !readProcessState(pid, process) || process.group != group || process.state == 'Z'
            || process.state == 'X')
            continue;
        for (Reading& reading : readings)
            if (inGroup(reading))
                reading.inGroup.push_back({pid, process.started, process.ending()});
    }
    ::closedir(proc);
    return true;
}

void sortOut(Reading& reading)
{
    const TreeIdentity& tree = reading.tree;
    // A leader still there after the reading was there during all of it.
    reading.leaderLives = tree.leaderStarted != 0 && startTimeOf(tree.group) == tree.leaderStarted;
    for (const Candidate& process : reading.inGroup) {
        const auto known = tree.known.find(process.pid);
        if (reading.leaderLives
            || (known != tree.known.end() && known->second == process.started)) {
            reading.takeAsOurs(process);
        } else if (process.ending) {
            // Its environment is already gone. Waiting for it is safe whoever's it is, and a child
            // its parent's end took along is still the tree's until it has gone.
            reading.members.push_back(process.pid);
        } else {
            switch (environmentKind(process.pid, tree.mark)) {
                case Environment::Marked:
                    reading.takeAsOurs(process);
                    break;
                case Environment::Empty:
                    reading.empty.push_back(process);
                    break;
                case Environment::Unmarked:
                    reading.unmarked.push_back(process);
                    break;
            }
        }
    }
}

// Whether an unmarked member started then counts as the tree's whatever its environment.
bool countsUnmarked(const Reading& reading, unsigned long long started, unsigned long long scanned)
{
    const unsigned long long lastSeen = reading.ours ? scanned : reading.tree.lastMarkedSeen;
    return lastSeen != 0 && started <= lastSeen;
}

// An environment read empty may be one inside exec (environmentOf), a child its program started
// just before ending, which would pass for a stranger. One wait for the whole reading, however
// many read empty, and none for those that count as the tree's anyway.
void readAgainWhileEmpty(std::vector<Reading>& readings, unsigned long long scanned)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + kExecSetUpBound;
    const auto anyInDoubt = [&readings, scanned] {
        bool any = false;
        for (Reading& reading : readings) {
            const auto settled = [&reading, scanned](const Candidate& process) {
                return countsUnmarked(reading, process.started, scanned);
            };
            std::copy_if(reading.empty.begin(), reading.empty.end(),
                         std::back_inserter(reading.unmarked), settled);
            reading.empty.erase(std::remove_if(reading.empty.begin(), reading.empty.end(), settled),
                                reading.empty.end());
            any = any || !reading.empty.empty();
        }
        return any;
    };
    while (anyInDoubt()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const bool timeIsUp = Clock::now() >= deadline;
        for (Reading& reading : readings) {
            std::vector<Candidate> stillEmpty;
            for (const Candidate& process : reading.empty) {
                ProcessState state;
                if (!readProcessState(process.pid, state) || state.started != process.started)
                    continue;  // gone
                if (state.ending()) {
                    reading.members.push_back(process.pid);
                    continue;
                }
                const Environment kind = environmentKind(process.pid, reading.tree.mark);
                if (kind == Environment::Marked)
                    reading.takeAsOurs(process);
                else if (kind == Environment::Unmarked || timeIsUp)
                    reading.unmarked.push_back(process);
                else
                    stillEmpty.push_back(process);
            }
            reading.empty = std::move(stillEmpty);
        }
    }
}

std::vector<pid_t> finish(Reading& reading, unsigned long long scanned)
{
    TreeIdentity& tree = reading.tree;
    if (tree.group <= 0)
        return {};
    if (reading.ours || reading.leaderLives)
        tree.lastMarkedSeen = scanned;
    for (const Candidate& process : reading.unmarked) {
        if (tree.lastMarkedSeen != 0 && process.started <= tree.lastMarkedSeen) {
            reading.members.push_back(process.pid);
            reading.known[process.pid] = process.started;
        }
    }
    tree.known = std::move(reading.known);
    return std::move(reading.members);
}

}  // namespace

std::string treeMark(const std::string& folder)
{
    return std::string(kTreeMarkName) + "=" + folder;
}

bool carriesMark(pid_t pid, const std::string& mark)
{
    if (pid <= 0 || mark.empty() || !holdsMark(environmentOf(pid), mark))
        return false;
    ProcessState process;
    return readProcessState(pid, process) && process.state != 'Z' && process.state != 'X';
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

std::vector<std::vector<pid_t>> treesMembers(const std::vector<TreeIdentity*>& trees)
{
    std::vector<Reading> readings;
    for (TreeIdentity* tree : trees)
        readings.emplace_back(*tree);
    const unsigned long long scanned = ticksSinceBoot();
    if (!readGroups(readings))
        return std::vector<std::vector<pid_t>>(trees.size());
    for (Reading& reading : readings)
        sortOut(reading);
    readAgainWhileEmpty(readings, scanned);
    std::vector<std::vector<pid_t>> members;
    for (Reading& reading : readings)
        members.push_back(finish(reading, scanned));
    return members;
}

std::vector<pid_t> treeMembers(TreeIdentity& tree)
{
    return treesMembers({&tree}).front();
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
