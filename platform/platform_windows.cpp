// Windows implementation of the platform calls. A child's group is a Job Object: the child is
// created suspended, put into a job of its own that ends every member when its last handle
// closes, and only then resumed, so that nothing it starts can escape the job. This process holds
// that handle until the group has gone, so the group also ends when this process ends, however
// it ends.
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>

#include <io.h>
#include <windows.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>

namespace platform {

namespace {

// Each child started by keepTogetherWhenStarted(), by its id: the job that holds it and what
// started with it. Under Wine a child that is a Linux program gets no process handle and no
// process id of its own (every such child gets the same made-up one): it is known by an id made
// up here instead, cannot be held in a job, watched or ended from here, and counts as running
// until it has been told to end (the driver ends itself when asked).
class Children {
public:
    // Returns the id under which the child is known.
    std::int64_t add(const QProcess& process, HANDLE job, bool watchable)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::int64_t id = watchable ? process.processId() : --lastMadeUpId_;
        const auto earlier = children_.find(id);
        if (earlier != children_.end() && earlier->second.job)
            ::CloseHandle(earlier->second.job);  // an id Windows has given out again
        children_[id] = Child{job, watchable, false};
        idOf_[&process] = id;
        return id;
    }

    std::int64_t idOf(const QProcess& process) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = idOf_.find(&process);
        return found == idOf_.end() ? process.processId() : found->second;
    }

    HANDLE jobOf(std::int64_t id) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = children_.find(id);
        return found == children_.end() ? nullptr : found->second.job;
    }

    // Whether the child is one that cannot be watched, and if so whether it still counts as
    // running.
    bool unwatchable(std::int64_t id, bool& running) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = children_.find(id);
        if (found == children_.end() || found->second.watchable)
            return false;
        running = !found->second.toldToEnd;
        return true;
    }

    void toldToEnd(std::int64_t id)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = children_.find(id);
        if (found != children_.end())
            found->second.toldToEnd = true;
    }

    // Closing the handle of a job that has no member left ends nothing.
    void closeJobIfEmpty(std::int64_t id)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = children_.find(id);
        if (found != children_.end() && found->second.job
            && activeProcesses(found->second.job) == 0) {
            ::CloseHandle(found->second.job);
            found->second.job = nullptr;
        }
    }

    static DWORD activeProcesses(HANDLE job)
    {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
        if (!::QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                         sizeof accounting, nullptr))
            return 0;
        return accounting.ActiveProcesses;
    }

private:
    struct Child {
        HANDLE job;
        bool watchable;
        bool toldToEnd;
    };
    mutable std::mutex mutex_;
    std::map<std::int64_t, Child> children_;
    std::map<const QProcess*, std::int64_t> idOf_;
    std::int64_t lastMadeUpId_ = 0;  // made-up ids are negative: no process has one
};

Children& children()
{
    static Children* all = new Children;  // never destroyed: its jobs live as long as the process
    return *all;
}

HANDLE newKillOnCloseJob()
{
    HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    if (!job)
        return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        ::CloseHandle(job);
        return nullptr;
    }
    return job;
}

// Puts the freshly created, still suspended child into a job of its own and lets it run. A child
// that cannot be put into a job still runs, as a group of its own process only.
void joinJobAndResume(QProcess& process)
{
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    const PROCESS_INFORMATION* created = process.pid();
    QT_WARNING_POP
    if (!created)
        return;
    const bool watchable =
        created->hProcess && ::WaitForSingleObject(created->hProcess, 0) != WAIT_FAILED;
    HANDLE job = watchable ? newKillOnCloseJob() : nullptr;
    if (job && !::AssignProcessToJobObject(job, created->hProcess)) {
        ::CloseHandle(job);
        job = nullptr;
    }
    children().add(process, job, watchable);
    ::ResumeThread(created->hThread);
}

// Callers report failures through errno, as on POSIX.
void setErrnoFromLastError()
{
    switch (::GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        errno = ENOENT;
        break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        errno = EACCES;
        break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        errno = ENOSPC;
        break;
    default:
        errno = EIO;
    }
}

HANDLE openProcess(std::int64_t processId, DWORD access)
{
    if (processId <= 0)
        return nullptr;
    return ::OpenProcess(access, FALSE, static_cast<DWORD>(processId));
}

}  // namespace

// Windows has no separate administrator mode for the browser's sandbox: it works for all users.
bool runningAsRoot()
{
    return false;
}

// A Windows child is not forked: keepTogetherWhenStarted() does this job there.
void prepareChildProcess()
{
}

void keepTogetherWhenStarted(QProcess& process)
{
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* arguments) {
        arguments->flags |= CREATE_SUSPENDED;
    });
    // Emitted from within start(), right after the child has been created.
    QObject::connect(&process, &QProcess::stateChanged, &process,
                     [&process](QProcess::ProcessState state) {
                         if (state == QProcess::Running)
                             joinJobAndResume(process);
                     },
                     Qt::DirectConnection);
}

std::int64_t childProcessId(const QProcess& process)
{
    return children().idOf(process);
}

QString findProgram(const QString& name)
{
    const QString beside =
        QStandardPaths::findExecutable(name, {QCoreApplication::applicationDirPath()});
    return beside.isEmpty() ? QStandardPaths::findExecutable(name) : beside;
}

// A console program has no request to end that it could handle: both end the group at once.
void signalProcessGroup(std::int64_t groupLeader, Signal)
{
    HANDLE job = children().jobOf(groupLeader);
    if (job)
        ::TerminateJobObject(job, 1);
    else
        signalProcess(groupLeader, Signal::Kill);
}

void signalProcess(std::int64_t processId, Signal)
{
    children().toldToEnd(processId);
    HANDLE process = openProcess(processId, PROCESS_TERMINATE);
    if (!process)
        return;
    ::TerminateProcess(process, 1);
    ::CloseHandle(process);
}

bool processRunning(std::int64_t processId)
{
    bool running = false;
    if (children().unwatchable(processId, running))
        return running;
    HANDLE process = openProcess(processId, SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION);
    if (!process)
        return false;
    running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return running;
}

bool processGroupAlive(std::int64_t groupLeader)
{
    HANDLE job = children().jobOf(groupLeader);
    if (!job)
        return processRunning(groupLeader);
    if (Children::activeProcesses(job) > 0)
        return true;
    children().closeJobIfEmpty(groupLeader);
    return false;
}

void endProcessNow(int status)
{
    std::cout.flush();
    std::fflush(nullptr);
    // Ends every thread at once; no static destructor or DLL detach code runs.
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
    ::ExitProcess(static_cast<UINT>(status));  // not reached
}

bool syncToDisk(int fileDescriptor)
{
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fileDescriptor));
    if (handle != INVALID_HANDLE_VALUE && ::FlushFileBuffers(handle))
        return true;
    setErrnoFromLastError();
    return false;
}

bool replaceFile(const QString& from, const QString& to)
{
    const QString source = QDir::toNativeSeparators(from);
    const QString target = QDir::toNativeSeparators(to);
    if (::MoveFileExW(reinterpret_cast<const wchar_t*>(source.utf16()),
                      reinterpret_cast<const wchar_t*>(target.utf16()),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    setErrnoFromLastError();
    return false;
}

}  // namespace platform
