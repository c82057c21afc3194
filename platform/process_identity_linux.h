// Linux: telling a process tree's own processes from others that got a process id again. Every
// process of a tree carries the tree's mark in its environment; a tree is its process group.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace platform {

// The environment entry ("NAME=VALUE") that marks the processes of the tree with this folder.
std::string treeMark(const std::string& folder);

// The name of the environment variable of treeMark().
extern const char* const kTreeMarkName;

// Whether the process lives (is not a zombie) and carries the mark.
bool carriesMark(pid_t pid, const std::string& mark);

// A tree as the calls below know it: its group, its mark, when a marked member was last seen
// alive, and when the group's leader started (clock ticks since boot).
struct TreeIdentity {
    pid_t group = 0;
    std::string mark;
    unsigned long long lastMarkedSeen = 0;
    unsigned long long leaderStarted = 0;
};

// The tree's live members: the whole group while its leader exists, else the marked members and
// those that started before a marked one was last seen. None once the group is not the tree's.
std::vector<pid_t> treeMembers(TreeIdentity& tree);

// When the process started, in clock ticks since boot; 0 when it does not exist.
unsigned long long startTimeOf(pid_t pid);
// The same of this process, also where /proc shows another process id namespace than its own.
unsigned long long startTimeOfThisProcess();

// Sends the signal to each of the group's members that is still in the group.
void signalMembers(pid_t group, const std::vector<pid_t>& members, int signal);

// Sends the signal to the process if it still carries the mark.
void signalMarked(pid_t pid, const std::string& mark, int signal);

// Waits up to `milliseconds` until one of the processes ends; false when none could be waited on.
bool waitForAnyToEnd(const std::vector<pid_t>& processes, int milliseconds);

}  // namespace platform
