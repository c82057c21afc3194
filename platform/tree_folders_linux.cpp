// SPDX-License-Identifier: GPL-3.0-or-later
// Linux: a record names the folder's maker (process id, start time, boot,
// namespaces), then the tree's group, where an orphaned tree's rest is found.
#include "platform/tree_folders.h"
#include "platform/tree_folders_linux.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "platform/files.h"
#include "platform/process_identity_linux.h"
#include "platform/temporary_places_linux.h"

namespace platform {

namespace {

const char* const kPrefix = "zorvanti-";
const char* const kRecordName = ".zorvanti-owner";
constexpr std::size_t kLongestRecord = 1024;

std::string contentOf(const std::string& path, std::size_t longest)
{
    std::string text;
    const int file = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (file < 0)
        return text;
    char buffer[512];
    for (ssize_t count;
         text.size() <= longest && (count = ::read(file, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(count));
    ::close(file);
    return text;
}

std::string firstLineOf(const std::string& path)
{
    std::string line = contentOf(path, 256);
    line = line.substr(0, line.find('\n'));
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

std::string linkOf(const char* path)
{
    char target[256];
    const ssize_t length = ::readlink(path, target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

// An id and start time are unique only within one boot and namespace.
struct Whereabouts {
    std::string boot;
    std::string processIds;
    std::string clock;
};

std::string orDash(const std::string& text)
{
    return text.empty() || text.find_first_of(" \n") != std::string::npos ? "-" : text;
}

Whereabouts here()
{
    return {orDash(firstLineOf("/proc/sys/kernel/random/boot_id")),
            orDash(linkOf("/proc/self/ns/pid")), orDash(linkOf("/proc/self/ns/time"))};
}

// False after unsharing the namespace without a /proc of its own.
bool procShowsOwnNamespace()
{
    return linkOf("/proc/self") == std::to_string(::getpid());
}

// "{process id} {start time} {boot} {process id namespace} {time namespace}"
std::string recordOfThisProcess()
{
    const Whereabouts where = here();
    return std::to_string(::getpid()) + " " + std::to_string(startTimeOfThisProcess()) + " "
           + where.boot + " " + where.processIds + " " + where.clock + "\n";
}

struct Record {
    long pid = 0;
    unsigned long long started = 0;
    Whereabouts where;
    // Once the tree's program has started.
    pid_t group = 0;
    unsigned long long leaderStarted = 0;
};

std::vector<std::string> fieldsOf(const std::string& line)
{
    std::vector<std::string> fields;
    for (std::size_t at = 0; at < line.size();) {
        const std::size_t end = std::min(line.find(' ', at), line.size());
        if (end == at)
            return {};  // two blanks in a row: not a record
        fields.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return fields;
}

bool positiveNumber(const std::string& text, unsigned long long& number)
{
    if (text.empty() || text.size() > 19
        || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    number = std::strtoull(text.c_str(), nullptr, 10);
    return number > 0;
}

// False unless the text is whole record lines and nothing else.
bool readRecord(const std::string& text, Record& record)
{
    if (text.empty() || text.size() > kLongestRecord || text.back() != '\n')
        return false;
    std::vector<std::vector<std::string>> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(fieldsOf(text.substr(at, end - at)));
        at = end + 1;
    }
    unsigned long long pid = 0;
    if (lines.size() > 2 || lines[0].size() != 5 || !positiveNumber(lines[0][0], pid)
        || pid > INT32_MAX || !positiveNumber(lines[0][1], record.started))
        return false;
    record.pid = static_cast<long>(pid);
    record.where = {lines[0][2], lines[0][3], lines[0][4]};
    if (lines.size() == 2) {
        unsigned long long group = 0;
        if (lines[1].size() != 3 || lines[1][0] != "tree" || !positiveNumber(lines[1][1], group)
            || group > INT32_MAX || !positiveNumber(lines[1][2], record.leaderStarted))
            return false;
        record.group = static_cast<pid_t>(group);
    }
    return true;
}

enum class Maker { Runs, Gone, CannotTell };

Maker makerOf(const Record& record, const Whereabouts& where)
{
    if (where.boot == "-" || record.where.boot == "-")
        return Maker::CannotTell;
    // Nothing of an earlier boot runs.
    if (record.where.boot != where.boot)
        return Maker::Gone;
    if (record.where.processIds == "-" || record.where.processIds != where.processIds
        || record.where.clock != where.clock || !procShowsOwnNamespace())
        return Maker::CannotTell;
    return startTimeOf(static_cast<pid_t>(record.pid)) == record.started ? Maker::Runs
                                                                         : Maker::Gone;
}

using Clock = std::chrono::steady_clock;

// True once no member is left.
bool signalUntilEnded(TreeIdentity& tree, int signal, std::chrono::milliseconds bound)
{
    const auto deadline = Clock::now() + bound;
    for (;;) {
        const auto members = treeMembers(tree);
        if (members.empty())
            return true;
        signalMembers(tree.group, members, signal);
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Only in the group the program led, never where a copy of the mark is.
void endWhatIsLeft(const std::string& folder, const Record& record)
{
    if (record.group == 0)
        return;  // its program never ran
    TreeIdentity tree{record.group, treeMark(folder), 0, record.leaderStarted};
    if (!signalUntilEnded(tree, SIGTERM, std::chrono::milliseconds(1000)))
        signalUntilEnded(tree, SIGKILL, std::chrono::milliseconds(2000));
}

struct Leftover {
    std::string folder;
    Record record;
    bool thisBoot;
};

void findLeftoversIn(const std::string& place, const Whereabouts& where,
                     std::vector<Leftover>& leftovers)
{
    DIR* directory = ::opendir(place.c_str());
    if (!directory)
        return;
    while (const dirent* entry = ::readdir(directory)) {
        if (std::strncmp(entry->d_name, kPrefix, std::strlen(kPrefix)) != 0)
            continue;
        const std::string folder = place + "/" + entry->d_name;
        struct stat status {};
        if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)
            || status.st_uid != ::geteuid())
            continue;
        // Without a readable record nothing says whose it is: left alone.
        Record record;
        if (readRecord(contentOf(folder + "/" + kRecordName, kLongestRecord), record)
            && makerOf(record, where) == Maker::Gone)
            leftovers.push_back({folder, record, record.where.boot == where.boot});
    }
    ::closedir(directory);
}

}  // namespace

// A place where the record cannot be written (full, over its quota) is passed over.
QString newTreeFolder(QString& error)
{
    const QByteArray record = QByteArray::fromStdString(recordOfThisProcess());
    return createPreparedPrivateFolder(
        QLatin1String(kPrefix),
        [&record](const QString& folder, QString& problem) {
            return writeNewPrivateFile(QDir(folder).filePath(QLatin1String(kRecordName)), record,
                                       problem);
        },
        error);
}

void noteTreeLeader(const QString& folder, pid_t leader, unsigned long long leaderStarted)
{
    const QByteArray record = QFile::encodeName(QDir(folder).filePath(QLatin1String(kRecordName)));
    const int file = ::open(record.constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (file < 0)
        return;
    const std::string line =
        "tree " + std::to_string(leader) + " " + std::to_string(leaderStarted) + "\n";
    [[maybe_unused]] const ssize_t written = ::write(file, line.data(), line.size());
    ::close(file);
}

void removeTreeFolder(const QString& folder)
{
    const QString recordPath = QDir(folder).filePath(QLatin1String(kRecordName));
    const std::string record =
        contentOf(QFile::encodeName(recordPath).toStdString(), kLongestRecord);
    removeFolder(folder);
    struct stat status {};
    if (record.empty() || ::lstat(QFile::encodeName(folder).constData(), &status) != 0
        || !S_ISDIR(status.st_mode))
        return;
    QString ignored;
    writeNewPrivateFile(recordPath, QByteArray::fromStdString(record), ignored);
}

int removeLeftoverTreeFolders()
{
    const Whereabouts where = here();
    std::vector<Leftover> leftovers;
    for (const std::string& place : temporaryPlaces())
        findLeftoversIn(place, where, leftovers);
    int left = 0;
    for (const Leftover& leftover : leftovers) {
        if (leftover.thisBoot)
            endWhatIsLeft(leftover.folder, leftover.record);
        removeTreeFolder(QFile::decodeName(leftover.folder.c_str()));
        struct stat status {};
        left += ::lstat(leftover.folder.c_str(), &status) == 0 ? 1 : 0;
    }
    return left;
}

}  // namespace platform
