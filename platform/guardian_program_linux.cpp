// SPDX-License-Identifier: GPL-3.0-or-later
// zorvanti-guard: the guardian the program starts beside itself (guardian_linux.cpp). It learns
// of each tree over the socket at descriptor 3; once the program's end of it closes, however the
// program ended, it ends those trees and deletes their folders. First, what earlier runs left.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <map>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QFile>

#include "platform/guardian_messages_linux.h"
#include "platform/process_identity_linux.h"
#include "platform/temporary_places_linux.h"
#include "platform/tree_folders.h"
#include "platform/tree_folders_linux.h"

namespace {

using namespace platform;

constexpr auto kLookEvery = std::chrono::milliseconds(1000);
constexpr int kRemovalTries = 20;

// By process group.
struct Tree {
    std::string folder;
    TreeIdentity identity;
};
using Trees = std::map<pid_t, Tree>;

void take(const GuardianMessage& message, Trees& trees)
{
    if (!message.guard)
        trees.erase(message.group);
    else
        trees[message.group] = Tree{
            message.folder, {message.group, treeMark(message.folder), 0, message.leaderStarted}};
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

// Keeps each tree's last sighting of a marked member up to date.
void lookAtTrees(Trees& trees)
{
    for (auto& [group, tree] : trees)
        treeMembers(tree.identity);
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

bool startedByTheProgram()
{
    struct stat status {};
    return ::fstat(kGuardianSocket, &status) == 0 && S_ISSOCK(status.st_mode);
}

// Ctrl+C and a closed terminal are for the program; the guardian outlives it. The program gave
// it a process group of its own and /dev/null as standard input and output.
void detachFromCaller()
{
    ::prctl(PR_SET_NAME, "zorvanti-guard");
    for (int signal : {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU})
        ::signal(signal, SIG_IGN);
    // No pipe stays open: a reader of the program's output must see its end.
    if (::syscall(SYS_close_range, kGuardianSocket + 1u, ~0u, 0u) != 0)
        for (int descriptor = kGuardianSocket + 1; descriptor < 1024; ++descriptor)
            ::close(descriptor);
    if (::chdir("/") != 0) {}
}

// Until the program's end of the socket closes.
void guardTrees(Trees& trees)
{
    std::string buffer(kLongestGuardianMessage, '\0');
    using Clock = std::chrono::steady_clock;
    auto nextLook = Clock::now();
    for (;;) {
        // Every second: unmarked members are told by when a marked one was last seen.
        if (Clock::now() >= nextLook) {
            lookAtTrees(trees);
            nextLook = Clock::now() + kLookEvery;
        }
        const auto untilLook =
            std::chrono::duration_cast<std::chrono::milliseconds>(nextLook - Clock::now());
        pollfd message{kGuardianSocket, POLLIN, 0};
        if (::poll(&message, 1, static_cast<int>(std::max<long long>(untilLook.count(), 0))) == 0)
            continue;
        const ssize_t count = ::recv(kGuardianSocket, buffer.data(), buffer.size(), MSG_DONTWAIT);
        GuardianMessage read;
        if (count > 0) {
            if (readGuardianMessage(buffer.substr(0, static_cast<std::size_t>(count)), read))
                take(read, trees);
        } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
            return;
        }
    }
}

}  // namespace

int main()
{
    if (!startedByTheProgram()) {
        std::fprintf(stderr, "zorvanti-guard: Zorvanti starts this program itself\n");
        return 2;
    }
    detachFromCaller();
    // File names are read in the user's locale, as the program's Qt reads them.
    std::setlocale(LC_ALL, "");
    removeLeftoverTreeFolders();
    Trees trees;
    guardTrees(trees);
    endTrees(trees);
    return 0;
}
