// POSIX implementation of the platform calls.
#include "platform/platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QFile>

namespace platform {

bool runningAsRoot()
{
    return ::geteuid() == 0;
}

void prepareChildProcess()
{
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

void signalProcessGroup(std::int64_t groupLeader, Signal signal)
{
    if (groupLeader <= 0)
        return;
    ::kill(static_cast<pid_t>(-groupLeader), signal == Signal::Kill ? SIGKILL : SIGTERM);
}

namespace {

// Whether /proc lists a member of the group that is not a zombie (a zombie runs nothing; it only
// waits for its parent, possibly a slow init, to collect it). True when /proc cannot be read.
bool groupHasRunningMember(pid_t group)
{
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return true;
    bool running = false;
    while (!running) {
        const dirent* entry = ::readdir(proc);
        if (!entry)
            break;
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        char path[300];
        std::snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
        std::FILE* file = std::fopen(path, "r");
        if (!file)
            continue;
        char line[1024];
        const bool read = std::fgets(line, sizeof line, file) != nullptr;
        std::fclose(file);
        const char* afterName = read ? std::strrchr(line, ')') : nullptr;
        char state = 0;
        int memberOf = 0;
        if (afterName && std::sscanf(afterName + 1, " %c %*d %d", &state, &memberOf) == 2)
            running = memberOf == group && state != 'Z' && state != 'X';
    }
    ::closedir(proc);
    return running;
}

}  // namespace

bool processGroupAlive(std::int64_t groupLeader)
{
    if (groupLeader <= 0)
        return false;
    const auto group = static_cast<pid_t>(groupLeader);
    if (::kill(-group, 0) != 0 && errno != EPERM)
        return false;
    return groupHasRunningMember(group);
}

bool syncToDisk(int fileDescriptor)
{
    return ::fsync(fileDescriptor) == 0;
}

bool replaceFile(const QString& from, const QString& to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

}  // namespace platform
