// SPDX-License-Identifier: GPL-3.0-or-later
// Linux: a tree's processes, told apart from reused ids by the mark in their environment.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

namespace platform {

// "NAME=VALUE" in the environment of the tree with this folder.
std::string treeMark(const std::string& folder);

extern const char* const kTreeMarkName;

// Whether the process lives (no zombie) with the mark.
bool carriesMark(pid_t pid, const std::string& mark);

// Times in clock ticks since boot.
struct TreeIdentity {
    pid_t group = 0;
    std::string mark;
    unsigned long long lastMarkedSeen = 0;
    unsigned long long leaderStarted = 0;
    // Members by id and start time, as last seen in the group while it was the tree's.
    std::map<pid_t, unsigned long long> known{};
};

// The group while its leader lives; else the known and the marked members,
// those started before one of them was last seen, and those already ending.
std::vector<pid_t> treeMembers(TreeIdentity& tree);

// The members of each tree, from one reading of the process table.
std::vector<std::vector<pid_t>> treesMembers(const std::vector<TreeIdentity*>& trees);

// When the process started; 0 when it does not exist.
unsigned long long startTimeOf(pid_t pid);
// Also where /proc shows another process id namespace.
unsigned long long startTimeOfThisProcess();

// Signals each member that is still in the group and not ending.
void signalMembers(pid_t group, const std::vector<pid_t>& members, int signal);

// Signals the process if it still carries the mark.
void signalMarked(pid_t pid, const std::string& mark, int signal);

// Waits up to `milliseconds` for one to end; false if none can be waited on.
bool waitForAnyToEnd(const std::vector<pid_t>& processes, int milliseconds);

}  // namespace platform
