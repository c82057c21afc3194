// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/windows/windows_processes.h"

#include <map>

#include <windows.h>
#include <tlhelp32.h>

namespace {

struct Entry {
    unsigned long parent;
    QString name;
};

std::map<unsigned long, Entry> processTable()
{
    std::map<unsigned long, Entry> table;
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return table;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (bool more = ::Process32FirstW(snapshot, &entry); more;
         more = ::Process32NextW(snapshot, &entry))
        table[entry.th32ProcessID] = {entry.th32ParentProcessID,
                                      QString::fromWCharArray(entry.szExeFile)};
    ::CloseHandle(snapshot);
    return table;
}

// 0 when the process is gone or cannot be asked.
unsigned long long creationTimeOf(unsigned long id)
{
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (!process)
        return 0;
    FILETIME created, exited, kernel, user;
    unsigned long long time = 0;
    if (::GetProcessTimes(process, &created, &exited, &kernel, &user))
        time =
            (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    ::CloseHandle(process);
    return time;
}

}  // namespace

std::vector<unsigned long> processesNamed(const QString& name)
{
    std::vector<unsigned long> found;
    for (const auto& [id, entry] : processTable())
        if (entry.name.compare(name, Qt::CaseInsensitive) == 0)
            found.push_back(id);
    return found;
}

unsigned long parentOf(unsigned long id)
{
    const std::map<unsigned long, Entry> table = processTable();
    const auto found = table.find(id);
    return found == table.end() ? 0 : found->second.parent;
}

std::vector<unsigned long> endProcessTree(unsigned long id)
{
    const std::map<unsigned long, Entry> table = processTable();
    std::vector<unsigned long> tree{id};
    for (size_t next = 0; next < tree.size(); ++next) {
        const unsigned long long parentCreated = creationTimeOf(tree[next]);
        for (const auto& [child, entry] : table)
            if (entry.parent == tree[next] && child != tree[next]
                && creationTimeOf(child) > parentCreated)
                tree.push_back(child);
    }
    for (unsigned long member : tree) {
        HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, member);
        if (process) {
            ::TerminateProcess(process, 1);
            ::CloseHandle(process);
        }
    }
    return tree;
}
