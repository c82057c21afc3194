// SPDX-License-Identifier: GPL-3.0-or-later
// Reads the process table: which processes descend from a given one.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct ProcessEntry {
    pid_t pid;
    pid_t parent;
    pid_t group;
    std::string name;  // the command name, e.g. "chromedriver"
};

// Every live (not zombie) process whose chain of parents leads to `ancestor`.
std::vector<ProcessEntry> descendantsOf(pid_t ancestor);

// Every live process of the process group led by `leader`, and the leader itself.
std::vector<ProcessEntry> liveProcessesInGroup(pid_t leader);

// The descendants of this process whose name starts with `prefix`.
std::vector<ProcessEntry> ownDescendantsNamed(const std::string& prefix);

// The browsers' main processes among this process's descendants: each "chromium" started by a
// "chromedriver".
std::vector<ProcessEntry> ownBrowserMainProcesses();

// The command line with its arguments separated by blanks.
std::string commandLineOf(pid_t pid);
