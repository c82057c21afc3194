// SPDX-License-Identifier: GPL-3.0-or-later
// Linux: the guardian is the program zorvanti-guard beside this one, told of each tree over a
// socket pair. However this process ends, the socket closes; the guardian then ends those trees
// and deletes their folders. A guardian that dies first is replaced, started the same way: a
// process with threads may run nothing but exec in a child it forks.
#include "platform/guardian.h"
#include "platform/guardian_linux.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>

#include "platform/guardian_messages_linux.h"
#include "platform/process_identity_linux.h"

extern char** environ;

namespace platform {

namespace {

const char* const kGuardianProgram = "zorvanti-guard";
// A guardian that ends sooner may fail at every start: the next waits that long.
constexpr auto kShortestRun = std::chrono::seconds(1);

// The folder of this program's own file; empty when /proc does not show it.
std::string folderOfThisProgram()
{
    std::string path(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size())
        return {};
    path.resize(static_cast<std::size_t>(length));
    return path.substr(0, path.rfind('/') + 1);
}

// How every guardian is started: the program, and this process's environment as it was at the
// first start (the temporary places are read from it), copied before any thread could change it.
class GuardianStart {
public:
    GuardianStart() = default;
    explicit GuardianStart(std::string program) : program_(std::move(program))
    {
        for (char** variable = environ; variable && *variable; ++variable)
            environment_.emplace_back(*variable);
    }

    // The guardian, with its socket's other end as descriptor kGuardianSocket, in a process
    // group of its own, so that Ctrl+C and a closed terminal spare it. Its socket, or -1 with
    // `error` set.
    int spawn(pid_t& guardian, int& error) const
    {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
            error = errno;
            return -1;
        }
        error = spawnWith(ends[1], guardian);
        ::close(ends[1]);
        if (error != 0) {
            ::close(ends[0]);
            return -1;
        }
        return ends[0];
    }

private:
    int spawnWith(int guardianEnd, pid_t& guardian) const
    {
        std::vector<char*> environment;
        for (const std::string& variable : environment_)
            environment.push_back(const_cast<char*>(variable.c_str()));
        environment.push_back(nullptr);
        char* arguments[] = {const_cast<char*>(kGuardianProgram), nullptr};

        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
        // The socket first: it may sit where standard input goes.
        ::posix_spawn_file_actions_adddup2(&actions, guardianEnd, kGuardianSocket);
        ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDWR, 0);
        ::posix_spawn_file_actions_adddup2(&actions, 0, 1);
        ::posix_spawn_file_actions_adddup2(&actions, 0, 2);
        sigset_t none;
        sigemptyset(&none);
        ::posix_spawnattr_setsigmask(&attributes, &none);
        ::posix_spawnattr_setpgroup(&attributes, 0);
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
        const int error = ::posix_spawn(&guardian, program_.c_str(), &actions, &attributes,
                                        arguments, environment.data());
        ::posix_spawnattr_destroy(&attributes);
        ::posix_spawn_file_actions_destroy(&actions);
        return error;
    }

    std::string program_;
    std::vector<std::string> environment_;
};

// This process's side: what it told the guardian, to tell a replacement.

std::mutex guardianMutex;
GuardianStart guardianStart;
int guardianSocket = -1;
pid_t guardianProcess = 0;
std::chrono::steady_clock::time_point guardianStarted;
struct GuardedTree {
    unsigned long long leaderStarted;
    std::string folder;
};
std::map<std::int64_t, GuardedTree> guarded;

void send(int socket, const std::string& message)
{
    ::send(socket, message.data(), message.size(), MSG_NOSIGNAL);
}

std::string guardMessageOf(std::int64_t tree, const GuardedTree& guardedTree)
{
    return guardMessage(static_cast<pid_t>(tree), guardedTree.leaderStarted, guardedTree.folder);
}

// Until its end of the socket closes.
void waitForGuardianEnd(int socket)
{
    for (;;) {
        pollfd gone{socket, POLLIN | POLLHUP, 0};
        char ignored;
        if (::poll(&gone, 1, -1) > 0 && ::recv(socket, &ignored, 1, MSG_DONTWAIT) == 0)
            return;
    }
}

// Replaces the guardian whenever it ends, and tells the replacement every tree.
[[noreturn]] void watchGuardian()
{
    for (;;) {
        int socket;
        {
            std::lock_guard<std::mutex> lock(guardianMutex);
            socket = guardianSocket;
        }
        waitForGuardianEnd(socket);
        std::unique_lock<std::mutex> lock(guardianMutex);
        if (guardianProcess > 0)
            ::waitpid(guardianProcess, nullptr, 0);
        guardianProcess = 0;
        const auto earliest = guardianStarted + kShortestRun;
        lock.unlock();
        std::this_thread::sleep_until(earliest);
        lock.lock();
        guardianStarted = std::chrono::steady_clock::now();
        pid_t replacement = 0;
        int error = 0;
        const int replacementSocket = guardianStart.spawn(replacement, error);
        if (replacementSocket < 0)
            continue;  // out of processes or descriptors, or its file went: tried again
        for (const auto& [tree, guardedTree] : guarded)
            send(replacementSocket, guardMessageOf(tree, guardedTree));
        ::close(guardianSocket);
        guardianSocket = replacementSocket;
        guardianProcess = replacement;
    }
}

}  // namespace

bool startGuardianProgram(const QString& program, QString& error)
{
    std::lock_guard<std::mutex> lock(guardianMutex);
    if (guardianSocket >= 0)
        return true;
    guardianStart = GuardianStart(QFile::encodeName(program).toStdString());
    guardianStarted = std::chrono::steady_clock::now();
    int cause = 0;
    guardianSocket = guardianStart.spawn(guardianProcess, cause);
    if (guardianSocket < 0) {
        error = QStringLiteral("%1: %2; the browsers stay open if the program is killed")
                    .arg(program, QString::fromLocal8Bit(std::strerror(cause)));
        return false;
    }
    try {
        std::thread(watchGuardian).detach();
    } catch (const std::system_error&) {
        // The guardian works all the same, only unwatched.
    }
    return true;
}

bool startGuardian(QString& error)
{
    const std::string folder = folderOfThisProgram();
    if (folder.empty()) {
        error = QStringLiteral(
            "the program's own folder is not shown in /proc; the browsers stay open if the "
            "program is killed");
        return false;
    }
    return startGuardianProgram(QFile::decodeName((folder + kGuardianProgram).c_str()), error);
}

void guardTree(std::int64_t tree, const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    if (tree <= 0 || path.isEmpty() || path.contains('\0'))
        return;
    // An unreaped child: its id is not reused meanwhile.
    const unsigned long long leaderStarted = startTimeOf(static_cast<pid_t>(tree));
    std::lock_guard<std::mutex> lock(guardianMutex);
    guarded[tree] = {leaderStarted, path.toStdString()};
    if (guardianSocket >= 0)
        send(guardianSocket, guardMessageOf(tree, guarded[tree]));
}

void stopGuardingTree(std::int64_t tree)
{
    std::lock_guard<std::mutex> lock(guardianMutex);
    guarded.erase(tree);
    if (guardianSocket >= 0)
        send(guardianSocket, forgetMessage(static_cast<pid_t>(tree)));
}

}  // namespace platform
