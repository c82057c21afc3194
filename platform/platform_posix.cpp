// POSIX implementation of the platform calls.
#include "platform/platform.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QStandardPaths>

namespace platform {

bool runningAsRoot()
{
    return ::geteuid() == 0;
}

void prepareChildProcess()
{
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

void keepTogetherWhenStarted(QProcess&)
{
}

std::int64_t childProcessId(const QProcess& process)
{
    return process.processId();
}

QString findProgram(const QString& name)
{
    return QStandardPaths::findExecutable(name);
}

namespace {

int signalNumber(Signal signal)
{
    return signal == Signal::Kill ? SIGKILL : SIGTERM;
}

struct ProcessState {
    char state = 0;
    pid_t group = 0;
};

// The state letter and the process group from /proc/{pid}/stat; false when it cannot be read.
bool readProcessState(const char* pid, ProcessState& result)
{
    char path[300];
    std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
    std::FILE* file = std::fopen(path, "r");
    if (!file)
        return false;
    char line[1024];
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    const char* afterName = read ? std::strrchr(line, ')') : nullptr;
    int group = 0;
    if (!afterName || std::sscanf(afterName + 1, " %c %*d %d", &result.state, &group) != 2)
        return false;
    result.group = group;
    return true;
}

// A zombie runs nothing; it only waits for its parent, possibly a slow init, to collect it.
bool isZombie(const ProcessState& process)
{
    return process.state == 'Z' || process.state == 'X';
}

// The members of the group that /proc lists and that are not zombies, at most `limit` of them.
// Without /proc, the group leader stands for them all.
std::vector<pid_t> runningMembersOf(pid_t group, std::size_t limit)
{
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return {group};
    std::vector<pid_t> members;
    while (members.size() < limit) {
        const dirent* entry = ::readdir(proc);
        if (!entry)
            break;
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        // Asking the group of each process is ten times cheaper than reading its /proc entry,
        // which only the group's members need, to tell the zombies among them.
        const auto pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (::getpgid(pid) != group)
            continue;
        ProcessState process;
        if (readProcessState(entry->d_name, process) && process.group == group
            && !isZombie(process))
            members.push_back(pid);
    }
    ::closedir(proc);
    return members;
}

bool groupHasRunningMember(pid_t group)
{
    return !runningMembersOf(group, 1).empty();
}

int openProcessHandle(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Waits until one of the processes ends or the time is up; false when they cannot be waited on.
bool waitForAnyToEnd(const std::vector<pid_t>& processes, int milliseconds)
{
    std::vector<pollfd> handles;
    for (pid_t pid : processes) {
        const int handle = openProcessHandle(pid);
        if (handle >= 0)
            handles.push_back({handle, POLLIN, 0});
    }
    const bool waited = !handles.empty();
    if (waited)
        ::poll(handles.data(), handles.size(), milliseconds);  // an interruption only looks again
    for (const pollfd& handle : handles)
        ::close(handle.fd);
    return waited;
}

}  // namespace

void signalProcessGroup(std::int64_t groupLeader, Signal signal)
{
    if (groupLeader <= 0)
        return;
    ::kill(static_cast<pid_t>(-groupLeader), signalNumber(signal));
}

bool processGroupAlive(std::int64_t groupLeader)
{
    if (groupLeader <= 0)
        return false;
    const auto group = static_cast<pid_t>(groupLeader);
    if (::kill(-group, 0) != 0 && errno != EPERM)
        return false;
    return groupHasRunningMember(group);
}

bool waitForProcessGroupEnd(std::int64_t groupLeader, std::chrono::milliseconds bound)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + bound;
    while (processGroupAlive(groupLeader)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        const auto members = runningMembersOf(static_cast<pid_t>(groupLeader), 64);
        if (!waitForAnyToEnd(members, static_cast<int>(left.count())))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void signalProcess(std::int64_t processId, Signal signal)
{
    if (processId <= 0)
        return;
    ::kill(static_cast<pid_t>(processId), signalNumber(signal));
}

bool processRunning(std::int64_t processId)
{
    if (processId <= 0)
        return false;
    if (::kill(static_cast<pid_t>(processId), 0) != 0 && errno != EPERM)
        return false;
    ProcessState process;
    if (readProcessState(std::to_string(processId).c_str(), process))
        return !isZombie(process);
    // Without /proc the signal check above is all there is; with it, the process has just gone.
    return ::access("/proc/self", F_OK) != 0;
}

bool waitForProcessEnd(std::int64_t processId, std::chrono::milliseconds bound)
{
    if (!processRunning(processId))
        return true;
    const int handle = openProcessHandle(static_cast<pid_t>(processId));
    if (handle >= 0) {
        // Readable once the process has ended, whoever reaps it.
        pollfd ended{handle, POLLIN, 0};
        int ready;
        do {
            ready = ::poll(&ended, 1, static_cast<int>(bound.count()));
        } while (ready < 0 && errno == EINTR);
        ::close(handle);
        return ready > 0 || !processRunning(processId);
    }
    // A kernel without process handles: look again every few milliseconds.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (processRunning(processId)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

namespace {

// The self-pipe between the signal handler, which only writes to it, and the event loop.
int endRequestPipe[2] = {-1, -1};
volatile std::sig_atomic_t requestedSignal = 0;
constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

void noteEndRequest(int signal)
{
    const int savedErrno = errno;
    requestedSignal = signal;
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(endRequestPipe[1], &byte, 1);
    errno = savedErrno;
}

}  // namespace

void onEndRequested(std::function<void()> handler)
{
    if (endRequestPipe[0] >= 0 || ::pipe2(endRequestPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(endRequestPipe[0], QSocketNotifier::Read,
                                         QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, handler] {
        char bytes[16];
        while (::read(endRequestPipe[0], bytes, sizeof bytes) > 0) {
        }
        notifier->setEnabled(false);  // once is enough: the handler ends the process
        handler();
    });
    struct sigaction action {};
    action.sa_handler = noteEndRequest;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kEndSignals)
        ::sigaction(signal, &action, nullptr);
}

void endAsRequested()
{
    std::cout.flush();
    std::fflush(nullptr);
    const int signal = requestedSignal ? static_cast<int>(requestedSignal) : SIGTERM;
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

void endProcessNow(int status)
{
    std::cout.flush();
    std::fflush(nullptr);
    ::_exit(status);
}

bool fileNameAllowed(const QString& directory, const QString& fileName)
{
    if (fileName.isEmpty() || fileName.contains(QLatin1Char('/')) || fileName.contains(QChar(0)))
        return false;
    const QByteArray encoded = QFile::encodeName(fileName);
    long longest = ::pathconf(QFile::encodeName(directory).constData(), _PC_NAME_MAX);
    if (longest <= 0)
        longest = NAME_MAX;
    return encoded.size() <= longest;
}

namespace {

QString lastError(const char* step, const QString& path)
{
    return QStringLiteral("cannot %1 %2: %3").arg(QLatin1String(step), path, qt_error_string(errno));
}

bool writeWhole(int descriptor, const QByteArray& content)
{
    const char* next = content.constData();
    qint64 left = content.size();
    while (left > 0) {
        const ssize_t written = ::write(descriptor, next, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = EIO;
            return false;
        }
        next += written;
        left -= written;
    }
    return true;
}

}  // namespace

bool writeNewPrivateFile(const QString& path, const QByteArray& content, QString& error)
{
    const QByteArray encoded = QFile::encodeName(path);
    const int descriptor = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        error = lastError("create", path);
        return false;
    }
    const char* failedStep = nullptr;
    if (::fchmod(descriptor, 0600) != 0)
        failedStep = "protect";
    else if (!writeWhole(descriptor, content))
        failedStep = "write";
    else if (::fsync(descriptor) != 0)
        failedStep = "flush to the disk";
    if (failedStep)
        error = lastError(failedStep, path);
    if (::close(descriptor) != 0 && !failedStep) {
        failedStep = "close";
        error = lastError(failedStep, path);
    }
    if (failedStep)
        ::unlink(encoded.constData());
    return failedStep == nullptr;
}

void useAbsoluteTemporaryDirectory()
{
    const QByteArray given = qgetenv("TMPDIR");
    if (!given.isEmpty() && !QDir::isAbsolutePath(QFile::decodeName(given)))
        qputenv("TMPDIR", QFile::encodeName(QDir(QFile::decodeName(given)).absolutePath()));
}

QString createPrivateFolder(const QString& prefix, QString& error)
{
    // mkdtemp makes it with mode 0700.
    QByteArray path = QFile::encodeName(QDir(QDir::tempPath()).absoluteFilePath(prefix + "XXXXXX"));
    if (!::mkdtemp(path.data())) {
        error = lastError("create a folder in", QDir::tempPath());
        return {};
    }
    return QFile::decodeName(path);
}

namespace {

int removeEntry(const char* path, const struct stat*, int, FTW*)
{
    ::remove(path);
    return 0;
}

}  // namespace

void removeFolder(const QString& path)
{
    // Physical walk: a link is an entry like any other, removed without being followed.
    ::nftw(QFile::encodeName(path).constData(), removeEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

void setTemporaryDirectory(QProcessEnvironment& environment, const QString& folder)
{
    environment.insert(QStringLiteral("TMPDIR"), folder);
}

bool replaceFile(const QString& from, const QString& to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}


bool listDirectory(const QString& directory, QStringList& entries, QString& error)
{
    // Read directly: Qt's own listing leaves out names that are not valid in the locale's encoding.
    DIR* dir = ::opendir(QFile::encodeName(directory).constData());
    if (!dir) {
        error = lastError("open", directory);
        return false;
    }
    entries.clear();
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry)
            break;
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
            entries << QFile::decodeName(name);
    }
    const bool complete = errno == 0;
    if (!complete)
        error = lastError("read", directory);
    ::closedir(dir);
    return complete;
}

}  // namespace platform
