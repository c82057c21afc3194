// Linux: a forked guardian learns of each tree over a socket pair.
// However this process ends, the socket closes; the guardian then ends
// those trees and deletes their folders. A guardian that dies first is replaced.
#include "platform/guardian.h"
#include "platform/guardian_linux.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>

#include "platform/files.h"
#include "platform/process_identity_linux.h"
#include "platform/temporary_places_linux.h"
#include "platform/tree_folders.h"
#include "platform/tree_folders_linux.h"

namespace platform {

namespace {

// The guardian's side.
constexpr auto kLookEvery = std::chrono::milliseconds(1000);
constexpr int kRemovalTries = 20;

// By process group.
struct Tree {
    std::string folder;
    TreeIdentity identity;
};
using Trees = std::map<pid_t, Tree>;

// One datagram each: "T{group} {leader's start} {folder}" guards a tree,
// "F{group}" forgets it.
void readMessage(const std::string& message, Trees& trees)
{
    if (message.size() < 2)
        return;
    char* end = nullptr;
    const long number = std::strtol(message.c_str() + 1, &end, 10);
    if (number <= 0 || number > INT_MAX)
        return;
    const auto group = static_cast<pid_t>(number);
    if (message[0] == 'F') {
        trees.erase(group);
        return;
    }
    if (message[0] != 'T' || *end != ' ')
        return;
    const unsigned long long leaderStarted = std::strtoull(end + 1, &end, 10);
    if (*end == ' ' && end[1] != '\0')
        trees[group] = Tree{end + 1, {group, treeMark(end + 1), 0, leaderStarted}};
}

// False when nothing is left to signal.
bool signalTrees(Trees& trees, int signal)
{
    bool any = false;
    for (auto& [group, tree] : trees) {
        const auto members = treeMembers(tree.identity);
        any = any || !members.empty();
        signalMembers(group, members, signal);
    }
    return any;
}

bool anyLeft(Trees& trees)
{
    bool any = false;
    for (auto& [group, tree] : trees)
        any = !treeMembers(tree.identity).empty() || any;
    return any;
}

// Signals again until nothing is left (true) or time is out: late forks too.
bool signalTreesUntilEnded(Trees& trees, int signal, std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (signalTrees(trees, signal)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        ::usleep(20 * 1000);
    }
    return true;
}

// Removes only a real directory directly in a temporary place; true if it stays.
bool removeDirectory(std::string directory)
{
    while (directory.size() > 1 && directory.back() == '/')
        directory.pop_back();
    struct stat status {};
    if (directory.empty() || directory[0] != '/' || ::lstat(directory.c_str(), &status) != 0
        || !S_ISDIR(status.st_mode) || !directlyInATemporaryPlace(directory))
        return false;
    removeTreeFolder(QFile::decodeName(directory.c_str()));
    return ::lstat(directory.c_str(), &status) == 0;
}

void endTrees(Trees& trees)
{
    using std::chrono::milliseconds;
    if (!signalTreesUntilEnded(trees, SIGTERM, milliseconds(1000)))
        signalTreesUntilEnded(trees, SIGKILL, milliseconds(2000));
    // An unmarked helper may still be writing for a moment.
    for (int attempt = 0; attempt < kRemovalTries; ++attempt) {
        bool left = false;
        for (const auto& [group, tree] : trees)
            left = removeDirectory(tree.folder) || left;
        if (!left)
            break;
        ::usleep(100 * 1000);
    }
}

// Ctrl+C and a closed terminal are for the program; the guardian outlives it.
void detachFromCaller(int socket)
{
    ::setpgid(0, 0);
    ::prctl(PR_SET_NAME, "zorvanti-guard");
    for (int signal : {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU})
        ::signal(signal, SIG_IGN);
    const int nothing = ::open("/dev/null", O_RDWR);
    for (int standard = 0; standard < 3; ++standard)
        ::dup2(nothing, standard);
    // No pipe stays open: a reader of the program's output must see its end.
    ::dup2(socket, 3);
    if (::syscall(SYS_close_range, 4u, ~0u, 0u) != 0)
        for (int descriptor = 4; descriptor < 1024; ++descriptor)
            ::close(descriptor);
    if (::chdir("/") != 0) {}
}

[[noreturn]] void runGuardian(int socket)
{
    detachFromCaller(socket);
    removeLeftoverTreeFolders();
    Trees trees;
    char buffer[8192];
    using Clock = std::chrono::steady_clock;
    auto nextLook = Clock::now();
    for (;;) {
        // Every second: unmarked members are told by when a marked one was last seen.
        if (Clock::now() >= nextLook) {
            anyLeft(trees);
            nextLook = Clock::now() + kLookEvery;
        }
        const auto untilLook =
            std::chrono::duration_cast<std::chrono::milliseconds>(nextLook - Clock::now());
        pollfd message{3, POLLIN, 0};
        if (::poll(&message, 1, static_cast<int>(std::max<long long>(untilLook.count(), 0))) == 0)
            continue;
        const ssize_t count = ::recv(3, buffer, sizeof buffer, MSG_DONTWAIT);
        if (count > 0)
            readMessage(std::string(buffer, static_cast<std::size_t>(count)), trees);
        else if (count == 0 || (errno != EINTR && errno != EAGAIN))
            break;
    }
    endTrees(trees);
    ::_exit(0);
}

// This process's side: what it told the guardian, to tell a replacement.

std::mutex guardianMutex;
int guardianSocket = -1;
pid_t guardianProcess = 0;
struct GuardedTree {
    unsigned long long leaderStarted;
    std::string folder;
};
std::map<std::int64_t, GuardedTree> guarded;

void send(int socket, const std::string& message)
{
    ::send(socket, message.data(), message.size(), MSG_NOSIGNAL);
}

std::string guardMessage(std::int64_t tree, const GuardedTree& guardedTree)
{
    return "T" + std::to_string(tree) + " " + std::to_string(guardedTree.leaderStarted) + " "
           + guardedTree.folder;
}

// Its socket, or -1.
int forkGuardian(pid_t& guardian)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return -1;
    guardian = ::fork();
    if (guardian == 0) {
        ::close(ends[0]);
        runGuardian(ends[1]);
    }
    ::close(ends[1]);
    if (guardian < 0) {
        ::close(ends[0]);
        return -1;
    }
    return ends[0];
}

// Replaces the guardian whenever its end of the socket closes.
[[noreturn]] void watchGuardian()
{
    for (;;) {
        int socket;
        {
            std::lock_guard<std::mutex> lock(guardianMutex);
            socket = guardianSocket;
        }
        pollfd gone{socket, POLLIN | POLLHUP, 0};
        if (::poll(&gone, 1, -1) <= 0)
            continue;
        char ignored;
        if (::recv(socket, &ignored, 1, MSG_DONTWAIT) != 0)
            continue;
        std::lock_guard<std::mutex> lock(guardianMutex);
        ::waitpid(guardianProcess, nullptr, 0);
        pid_t replacement = 0;
        const int replacementSocket = forkGuardian(replacement);
        if (replacementSocket < 0) {
            ::sleep(1);  // out of processes or descriptors: try again
            continue;
        }
        for (const auto& [tree, guardedTree] : guarded)
            send(replacementSocket, guardMessage(tree, guardedTree));
        ::close(guardianSocket);
        guardianSocket = replacementSocket;
        guardianProcess = replacement;
    }
}

}  // namespace

void startGuardian()
{
    std::lock_guard<std::mutex> lock(guardianMutex);
    if (guardianSocket >= 0)
        return;
    guardianSocket = forkGuardian(guardianProcess);
    if (guardianSocket < 0)
        return;
    try {
        std::thread(watchGuardian).detach();
    } catch (const std::system_error&) {
        // The guardian works all the same, only unwatched.
    }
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
        send(guardianSocket, guardMessage(tree, guarded[tree]));
}

void stopGuardingTree(std::int64_t tree)
{
    std::lock_guard<std::mutex> lock(guardianMutex);
    guarded.erase(tree);
    if (guardianSocket >= 0)
        send(guardianSocket, "F" + std::to_string(tree));
}

}  // namespace platform
