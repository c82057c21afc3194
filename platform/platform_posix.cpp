// POSIX implementation of the platform calls.
#include "platform/platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>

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

bool processGroupAlive(std::int64_t groupLeader)
{
    if (groupLeader <= 0)
        return false;
    return ::kill(static_cast<pid_t>(-groupLeader), 0) == 0 || errno == EPERM;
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
