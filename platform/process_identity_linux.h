// Linux: telling a process tree's own processes from others that got a process id again.
//
// Every process of a tree carries the tree's mark in the environment it was started with, though
// a process may overwrite that part of its memory to show a longer title (a browser's helpers
// do). A process group is the tree's while any live member carries the mark: the system gives a
// group's id to no other process while the group has a member. A member that shows no mark is
// the tree's too when it started before a marked member was last seen alive in the group: a
// group that took the id later was made after that. Signals go through process handles, so that
// a process that ended meanwhile cannot be confused with a later one of the same id.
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

// A tree as the calls below know it: its group, its mark, when a member that carried the mark
// was last seen alive, and when the group's leader (the process whose id the group has) started;
// times in the clock ticks since boot that process start times
// are told in. While that leader exists, also ended and not yet collected by its parent, no
// other group can have its id, and every member of the group is the tree's.
struct TreeIdentity {
    pid_t group = 0;
    std::string mark;
    unsigned long long lastMarkedSeen = 0;
    unsigned long long leaderStarted = 0;
};

// The tree's live members, by the rules above; none when the group is no longer the tree's.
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
