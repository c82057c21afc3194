// Linux: a tree folder's record names its maker by process id, start time and boot; what is left
// of an orphaned tree is found by its mark (process_identity_linux.h).
#include "platform/tree_folders.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "platform/files.h"
#include "platform/process_identity_linux.h"

namespace platform {

namespace {

const char* const kPrefix = "zorvanti-";
const char* const kRecordName = ".zorvanti-owner";

std::string firstLineOf(const std::string& path)
{
    std::string line;
    if (std::FILE* file = std::fopen(path.c_str(), "r")) {
        char buffer[256];
        if (std::fgets(buffer, sizeof buffer, file))
            line = buffer;
        std::fclose(file);
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
        line.pop_back();
    return line;
}

std::string bootId()
{
    return firstLineOf("/proc/sys/kernel/random/boot_id");
}

// "{process id} {start time} {boot id}": no other process of this boot has the first two.
std::string recordOfThisProcess()
{
    const long pid = ::getpid();
    return std::to_string(pid) + " " + std::to_string(startTimeOf(static_cast<pid_t>(pid))) + " "
           + bootId() + "\n";
}

bool makerRuns(const std::string& record)
{
    long pid = 0;
    unsigned long long started = 0;
    char boot[64] = {};
    if (std::sscanf(record.c_str(), "%ld %llu %63s", &pid, &started, boot) != 3)
        return false;
    return boot == bootId() && started != 0 && startTimeOf(static_cast<pid_t>(pid)) == started;
}

// The process groups of the processes that carry the mark.
std::set<pid_t> groupsCarrying(const std::string& mark)
{
    std::set<pid_t> groups;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return groups;
    while (const dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        const auto pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (carriesMark(pid, mark)) {
            const pid_t group = ::getpgid(pid);
            if (group > 0)
                groups.insert(group);
        }
    }
    ::closedir(proc);
    return groups;
}

bool signalGroups(std::vector<TreeIdentity>& groups, int signal)
{
    bool any = false;
    for (TreeIdentity& group : groups) {
        const auto members = treeMembers(group);
        any = any || !members.empty();
        signalMembers(group.group, members, signal);
    }
    return any;
}

bool waitForGroupsToEnd(std::vector<TreeIdentity>& groups, int milliseconds)
{
    for (int waited = 0;; waited += 20) {
        bool any = false;
        for (TreeIdentity& group : groups)
            any = !treeMembers(group).empty() || any;
        if (!any)
            return true;
        if (waited >= milliseconds)
            return false;
        ::usleep(20 * 1000);
    }
}

void endWhatCarries(const std::string& mark)
{
    std::vector<TreeIdentity> groups;
    for (pid_t group : groupsCarrying(mark))
        groups.push_back({group, mark, 0});
    if (signalGroups(groups, SIGTERM) && !waitForGroupsToEnd(groups, 1000)) {
        signalGroups(groups, SIGKILL);
        waitForGroupsToEnd(groups, 2000);
    }
}

}  // namespace

QString newTreeFolder(QString& error)
{
    const QString folder = createPrivateFolder(QLatin1String(kPrefix), error);
    if (folder.isEmpty())
        return folder;
    const QString record = QDir(folder).filePath(QLatin1String(kRecordName));
    if (!writeNewPrivateFile(record, QByteArray::fromStdString(recordOfThisProcess()), error)) {
        removeFolder(folder);
        return {};
    }
    return folder;
}

int removeLeftoverTreeFolders()
{
    const std::string temporary = QFile::encodeName(QDir::tempPath()).toStdString();
    DIR* directory = ::opendir(temporary.c_str());
    if (!directory)
        return 0;
    std::vector<std::string> leftovers;
    while (const dirent* entry = ::readdir(directory)) {
        if (std::strncmp(entry->d_name, kPrefix, std::strlen(kPrefix)) != 0)
            continue;
        const std::string folder = temporary + "/" + entry->d_name;
        struct stat status {};
        if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)
            || status.st_uid != ::geteuid())
            continue;
        const std::string record = firstLineOf(folder + "/" + kRecordName);
        if (!record.empty() && !makerRuns(record))
            leftovers.push_back(folder);
    }
    ::closedir(directory);
    int left = 0;
    for (const std::string& folder : leftovers) {
        endWhatCarries(treeMark(folder));
        removeFolder(QFile::decodeName(folder.c_str()));
        struct stat status {};
        left += ::lstat(folder.c_str(), &status) == 0 ? 1 : 0;
    }
    return left;
}

}  // namespace platform
