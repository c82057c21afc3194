// Windows implementation of the platform calls. A child's group is a Job Object: the child is
// created suspended, put into a job of its own that ends every member when its last handle
// closes, and only then resumed, so that nothing it starts can escape the job. This process holds
// that handle until the group has gone, so the group also ends when this process ends, however
// it ends.
#include "platform/platform.h"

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

// The job of each child started by keepTogetherWhenStarted(), by the child's process id.
class Jobs {
public:
    void add(std::int64_t processId, HANDLE job)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto earlier = jobs_.find(processId);
        if (earlier != jobs_.end())
            ::CloseHandle(earlier->second);  // an id Windows has given out again
        jobs_[processId] = job;
    }

    HANDLE find(std::int64_t processId) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = jobs_.find(processId);
        return found == jobs_.end() ? nullptr : found->second;
    }

    // Closing the handle of a job that has no member left ends nothing.
    void closeIfEmpty(std::int64_t processId)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = jobs_.find(processId);
        if (found != jobs_.end() && activeProcesses(found->second) == 0) {
            ::CloseHandle(found->second);
            jobs_.erase(found);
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
    mutable std::mutex mutex_;
    std::map<std::int64_t, HANDLE> jobs_;
};

Jobs& jobs()
{
    static Jobs* all = new Jobs;  // never destroyed: its handles must live as long as the process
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
// that cannot be put into a job (one that is not a Windows program, under Wine) still runs, as a
// group of its own process only.
void joinJobAndResume(QProcess& process)
{
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    const PROCESS_INFORMATION* created = process.pid();
    QT_WARNING_POP
    if (!created)
        return;
    HANDLE job = newKillOnCloseJob();
    if (job && ::AssignProcessToJobObject(job, created->hProcess))
        jobs().add(created->dwProcessId, job);
    else if (job)
        ::CloseHandle(job);
    ::ResumeThread(created->hThread);
}

HANDLE openForQuery(std::int64_t processId, DWORD access)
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

QString findProgram(const QString& name)
{
    const QString beside =
        QStandardPaths::findExecutable(name, {QCoreApplication::applicationDirPath()});
    return beside.isEmpty() ? QStandardPaths::findExecutable(name) : beside;
}

// A console program has no request to end that it could handle: both end the group at once.
void signalProcessGroup(std::int64_t groupLeader, Signal)
{
    HANDLE job = jobs().find(groupLeader);
    if (job)
        ::TerminateJobObject(job, 1);
    else
        signalProcess(groupLeader, Signal::Kill);
}

void signalProcess(std::int64_t processId, Signal)
{
    HANDLE process = openForQuery(processId, PROCESS_TERMINATE);
    if (!process)
        return;
    ::TerminateProcess(process, 1);
    ::CloseHandle(process);
}

bool processRunning(std::int64_t processId)
{
    HANDLE process = openForQuery(processId, SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION);
    if (!process)
        return false;
    const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return running;
}

bool processGroupAlive(std::int64_t groupLeader)
{
    HANDLE job = jobs().find(groupLeader);
    if (!job)
        return processRunning(groupLeader);
    if (Jobs::activeProcesses(job) > 0)
        return true;
    jobs().closeIfEmpty(groupLeader);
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
    return handle != INVALID_HANDLE_VALUE && ::FlushFileBuffers(handle);
}

bool replaceFile(const QString& from, const QString& to)
{
    const QString source = QDir::toNativeSeparators(from);
    const QString target = QDir::toNativeSeparators(to);
    return ::MoveFileExW(reinterpret_cast<const wchar_t*>(source.utf16()),
                         reinterpret_cast<const wchar_t*>(target.utf16()),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
        != 0;
}

}  // namespace platform
