// Linux: ending the process trees when this process ends, however it ends.
//
// A guardian process, forked at start-up, holds one end of a socket pair; this process tells it
// which trees (a process group and its folder) to take care of. When this process is gone,
// whatever the way, the kernel closes its end of the socket; the guardian then ends the trees it
// still knows, those processes only that carry a tree's mark (process_identity_linux.h), deletes
// their folders, and exits. A thread of this process watches the guardian the same way: should
// the guardian die first, a new one is forked and told every tree the old one knew. Each guardian
// first removes what an earlier run left that nothing could clean up after (tree_folders.h).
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

// Each tree it knows: its folder, and what tells its processes, by its process group.
struct Tree {
    std::string folder;
    TreeIdentity identity;
};
using Trees = std::map<pid_t, Tree>;

// Messages, one per datagram: "T{group} {leader's start time} {folder}" take care of the tree,
// "F{group}" forget it.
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

// Sends the signal to what is left of the trees; false when nothing is.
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

// Signals what is left of the trees until nothing is, or the time is out: a member forked
// meanwhile is signalled too. True when nothing is left.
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

// Only a real directory (not a link) directly inside a place where tree folders are made; a link
// inside it is removed, never followed, and nothing on another mount inside it is touched. True
// when such a directory is still there afterwards.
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
    // A helper that showed no mark may still be writing for a moment.
    for (int attempt = 0; attempt < kRemovalTries; ++attempt) {
        bool left = false;
        for (const auto& [group, tree] : trees)
            left = removeDirectory(tree.folder) || left;
        if (!left)
            break;
        ::usleep(100 * 1000);
    }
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
    if (::chdir("/") != 0) {}
}

[[noreturn]] void runGuardian(int socket)
{
    detachFromCaller(socket);
    // What a run before this one left behind, when nothing was left to clean up after it.
    removeLeftoverTreeFolders();
    Trees trees;
    char buffer[8192];
    using Clock = std::chrono::steady_clock;
    auto nextLook = Clock::now();
    for (;;) {
        // Every second, messages or not, the trees are looked at, so that the members that show
        // no mark are told by when a marked one was last seen, also if that one goes before this
        // process does.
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

// This process's side: the trees it has told the guardian of, to tell a new guardian again.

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

std::string takeCareMessage(std::int64_t tree, const GuardedTree& guardedTree)
{
    return "T" + std::to_string(tree) + " " + std::to_string(guardedTree.leaderStarted) + " "
           + guardedTree.folder;
}

// Forks a guardian; its socket, or -1 when that failed.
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

// Waits for the guardian to go (its end of the socket closes), then puts a new one in its place.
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
            ::sleep(1);  // out of processes or descriptors for now: try again
            continue;
        }
        for (const auto& [tree, guardedTree] : guarded)
            send(replacementSocket, takeCareMessage(tree, guardedTree));
        ::close(guardianSocket);
        guardianSocket = replacementSocket;
        guardianProcess = replacement;
    }
}

}  // namespace

void endChildrenWithThisProcess()
{
    useAbsoluteTemporaryDirectory();
    std::lock_guard<std::mutex> lock(guardianMutex);
    if (guardianSocket >= 0)
        return;
    guardianSocket = forkGuardian(guardianProcess);
    if (guardianSocket < 0)
        return;
    try {
        std::thread(watchGuardian).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the guardian works all the same, only unwatched.
    }
}

void guardTree(std::int64_t tree, const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    if (tree <= 0 || path.isEmpty() || path.contains('\0'))
        return;
    // A child not yet waited for: its id names no other process meanwhile.
    const unsigned long long leaderStarted = startTimeOf(static_cast<pid_t>(tree));
    std::lock_guard<std::mutex> lock(guardianMutex);
    guarded[tree] = {leaderStarted, path.toStdString()};
    if (guardianSocket >= 0)
        send(guardianSocket, takeCareMessage(tree, guarded[tree]));
}

void stopGuardingTree(std::int64_t tree)
{
    std::lock_guard<std::mutex> lock(guardianMutex);
    guarded.erase(tree);
    if (guardianSocket >= 0)
        send(guardianSocket, "F" + std::to_string(tree));
}

}  // namespace platform
