// Linux: ending the process trees when this process ends, however it ends.
//
// A guardian process, forked at start-up, holds one end of a socket pair; this process tells it
// which process groups (a tree) and which folders to take care of. When this process is gone,
// whatever the way, the kernel closes its end of the socket; the guardian then ends the groups it
// still knows, deletes their folders, and exits.
#include "platform/guardian.h"
#include "platform/guardian_linux.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QFile>

#include "platform/files.h"

namespace platform {

namespace {

int guardianSocket = -1;

// Messages, one per datagram: "W{pid}" watch the group, "D{pid} {directory}" delete the
// directory after it, "F{pid}" forget the group.
void tellGuardian(const std::string& message)
{
    if (guardianSocket < 0)
        return;
    ::send(guardianSocket, message.data(), message.size(), MSG_NOSIGNAL);
}

// The guardian's side.

struct Watched {
    std::set<std::string> directories;
};

using WatchedGroups = std::map<pid_t, Watched>;

void readMessage(const std::string& message, WatchedGroups& groups)
{
    if (message.size() < 2)
        return;
    char* end = nullptr;
    const long group = std::strtol(message.c_str() + 1, &end, 10);
    if (group <= 0 || group > INT_MAX)
        return;
    const auto pid = static_cast<pid_t>(group);
    switch (message[0]) {
    case 'W':
        groups[pid];
        break;
    case 'D':
        if (*end == ' ' && end[1] != '\0')
            groups[pid].directories.insert(end + 1);
        break;
    case 'F':
        groups.erase(pid);
        break;
    }
}

std::string fileText(const std::string& path)
{
    std::string text;
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file)
        return text;
    char buffer[4096];
    for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, count);
    std::fclose(file);
    return text;
}

// The process group of a live process, or 0 for a zombie or a process that is gone.
pid_t liveGroupOf(const char* pid)
{
    const std::string stat = fileText(std::string("/proc/") + pid + "/stat");
    const auto afterName = stat.rfind(')');
    char state = 0;
    int group = 0;
    if (afterName == std::string::npos
        || std::sscanf(stat.c_str() + afterName + 1, " %c %*d %d", &state, &group) != 2
        || state == 'Z' || state == 'X')
        return 0;
    return group;
}

// Whether any live process belongs to one of the groups.
bool anyAlive(const WatchedGroups& groups)
{
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return false;
    bool alive = false;
    while (const dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9'
            && groups.count(liveGroupOf(entry->d_name)) > 0) {
            alive = true;
            break;
        }
    }
    ::closedir(proc);
    return alive;
}

void signalGroups(const WatchedGroups& groups, int signal)
{
    for (const auto& entry : groups)
        ::kill(-entry.first, signal);
}

bool waitForGroupsToEnd(WatchedGroups& groups, int milliseconds)
{
    for (int waited = 0; anyAlive(groups); waited += 20) {
        if (waited >= milliseconds)
            return false;
        ::usleep(20 * 1000);
    }
    return true;
}

std::string canonical(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

std::string temporaryDirectory()
{
    const char* fromEnvironment = std::getenv("TMPDIR");
    return canonical(fromEnvironment && *fromEnvironment ? fromEnvironment : "/tmp");
}

int removeEntry(const char* path, const struct stat*, int, FTW*)
{
    ::remove(path);
    return 0;
}

// Only a real directory (not a link) directly inside the temporary directory; a link inside it
// is removed, never followed.
void removeDirectory(std::string directory, const std::string& temporary)
{
    while (directory.size() > 1 && directory.back() == '/')
        directory.pop_back();
    struct stat status {};
    if (directory.empty() || directory[0] != '/' || temporary.empty()
        || ::lstat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return;
    const auto slash = directory.rfind('/');
    const std::string name = directory.substr(slash + 1);
    if (name.empty() || name == "." || name == ".."
        || canonical(slash == 0 ? "/" : directory.substr(0, slash)) != temporary)
        return;
    ::nftw(directory.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

void endWatchedGroups(WatchedGroups& groups)
{
    const std::string temporary = temporaryDirectory();
    if (anyAlive(groups)) {
        signalGroups(groups, SIGTERM);
        if (!waitForGroupsToEnd(groups, 1000)) {
            signalGroups(groups, SIGKILL);
            waitForGroupsToEnd(groups, 2000);
        }
    }
    for (const auto& entry : groups)
        for (const std::string& directory : entry.second.directories)
            removeDirectory(directory, temporary);
}

// Leaves the caller's terminal and signals alone: Ctrl+C and a closed terminal are meant for the
// program, which the guardian has to outlive.
void detachFromCaller(int socket)
{
    ::setpgid(0, 0);
    ::prctl(PR_SET_NAME, "zorvanti-guard");
    for (int signal : {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU})
        ::signal(signal, SIG_IGN);
    const int nothing = ::open("/dev/null", O_RDWR);
    for (int standard = 0; standard < 3; ++standard)
        ::dup2(nothing, standard);
    // Keep no pipe of the caller's open: a reader of the program's output must see its end.
    ::dup2(socket, 3);
    if (::syscall(SYS_close_range, 4u, ~0u, 0u) != 0)
        for (int descriptor = 4; descriptor < 1024; ++descriptor)
            ::close(descriptor);
    if (::chdir("/") != 0) {
    }
}

[[noreturn]] void runGuardian(int socket)
{
    detachFromCaller(socket);
    WatchedGroups groups;
    char buffer[8192];
    for (;;) {
        const ssize_t count = ::recv(3, buffer, sizeof buffer, 0);
        if (count > 0)
            readMessage(std::string(buffer, static_cast<std::size_t>(count)), groups);
        else if (count == 0 || errno != EINTR)
            break;
    }
    endWatchedGroups(groups);
    ::_exit(0);
}

}  // namespace

void endChildrenWithThisProcess()
{
    useAbsoluteTemporaryDirectory();
    if (guardianSocket >= 0)
        return;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return;
    const pid_t guardian = ::fork();
    if (guardian == 0) {
        ::close(ends[0]);
        runGuardian(ends[1]);
    }
    ::close(ends[1]);
    if (guardian < 0) {
        ::close(ends[0]);
        return;
    }
    guardianSocket = ends[0];
}

void guardTree(std::int64_t tree, const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    if (tree <= 0)
        return;
    tellGuardian("W" + std::to_string(tree));
    if (!path.isEmpty() && !path.contains('\0'))
        tellGuardian("D" + std::to_string(tree) + " " + path.toStdString());
}

void stopGuardingTree(std::int64_t tree)
{
    if (tree > 0)
        tellGuardian("F" + std::to_string(tree));
}

}  // namespace platform
