// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/process_table.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include <dirent.h>
#include <unistd.h>

namespace {

struct Stat {
    pid_t parent = 0;
    pid_t group = 0;
    std::string name;
};

std::map<pid_t, Stat> liveProcesses()
{
    std::map<pid_t, Stat> processes;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return processes;
    while (dirent* entry = ::readdir(proc)) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0)
            continue;
        std::ifstream file("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        std::getline(file, line);
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        char state = 0;
        int parent = 0;
        int group = 0;
        std::sscanf(line.c_str() + close + 1, " %c %d %d", &state, &parent, &group);
        if (state != 'Z')
            processes[pid] = {parent, group, line.substr(open + 1, close - open - 1)};
    }
    ::closedir(proc);
    return processes;
}

ProcessEntry entryOf(pid_t pid, const Stat& stat)
{
    return {pid, stat.parent, stat.group, stat.name};
}

}  // namespace

std::vector<ProcessEntry> liveProcessesInGroup(pid_t leader)
{
    std::vector<ProcessEntry> members;
    for (const auto& [pid, stat] : liveProcesses())
        if (stat.group == leader || pid == leader)
            members.push_back(entryOf(pid, stat));
    return members;
}

std::vector<ProcessEntry> descendantsOf(pid_t ancestor)
{
    const auto processes = liveProcesses();
    std::set<pid_t> found{ancestor};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, stat] : processes) {
            if (found.count(stat.parent) && !found.count(pid)) {
                found.insert(pid);
                grew = true;
            }
        }
    }
    std::vector<ProcessEntry> descendants;
    for (pid_t pid : found)
        if (pid != ancestor && processes.count(pid))
            descendants.push_back(entryOf(pid, processes.at(pid)));
    return descendants;
}

std::vector<ProcessEntry> ownDescendantsNamed(const std::string& prefix)
{
    std::vector<ProcessEntry> named;
    for (const auto& entry : descendantsOf(::getpid()))
        if (entry.name.rfind(prefix, 0) == 0)
            named.push_back(entry);
    return named;
}

std::vector<ProcessEntry> ownBrowserMainProcesses()
{
    const auto drivers = ownDescendantsNamed("chromedriver");
    std::vector<ProcessEntry> browsers;
    for (const auto& entry : ownDescendantsNamed("chrom"))
        for (const auto& driverProcess : drivers)
            if (entry.parent == driverProcess.pid && entry.name.rfind("chromedriver", 0) != 0)
                browsers.push_back(entry);
    return browsers;
}

std::string commandLineOf(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (char& c : text)
        if (c == '\0')
            c = ' ';
    return text;
}
