// SPDX-License-Identifier: GPL-3.0-or-later
// Windows: a tree is a kill-on-close job. The program starts suspended and
// resumes once in its job, so nothing escapes it. The job's handle, kept until
// release, ends the tree when this process ends.
#include "platform/process_tree.h"

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include <windows.h>

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

#include "platform/files.h"
#include "platform/tree_folders.h"
#include "platform/tree_process.h"

namespace platform {

namespace {

class JobTreeProcess : public TreeProcess {
public:
    using TreeProcess::TreeProcess;

protected:
    void programCreated() override;
};

// Each tree by id: its job and folder.
// Under Wine a Linux program gets no handle and a shared fake process id:
// it gets a negative id here, no job, and counts as running until told to end.
class Children {
public:
    std::int64_t add(const QProcess& process, HANDLE job, bool watchable, const QString& folder)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::int64_t id = watchable ? process.processId() : --lastMadeUpId_;
        const auto earlier = children_.find(id);
        if (earlier != children_.end() && earlier->second.job)
            ::CloseHandle(earlier->second.job);  // a reused process id
        children_[id] = Child{job, watchable, false, folder};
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

    // If the child cannot be watched: true, and whether it counts as running.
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

    // Closes the job, ending whatever is left in it; returns the tree's folder.
    QString forget(std::int64_t id)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = children_.find(id);
        if (found == children_.end())
            return {};
        if (found->second.job)
            ::CloseHandle(found->second.job);
        const QString folder = found->second.folder;
        children_.erase(found);
        return folder;
    }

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
        QString folder;
    };
    mutable std::mutex mutex_;
    std::map<std::int64_t, Child> children_;
    std::map<const QProcess*, std::int64_t> idOf_;
    std::int64_t lastMadeUpId_ = 0;  // negative: no process has one
};

Children& children()
{
    static Children* all = new Children;  // never destroyed: the jobs live with the process
    return *all;
}

HANDLE newKillOnCloseJob()
{
    HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    if (!job)
        return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits)) {
        ::CloseHandle(job);
        return nullptr;
    }
    return job;
}

// A child that cannot join a job still runs, as a tree of its program only.
void joinJobAndResume(QProcess& process, const QString& folder)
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
    children().add(process, job, watchable, folder);
    ::ResumeThread(created->hThread);
}

HANDLE openProcess(std::int64_t processId, DWORD access)
{
    if (processId <= 0)
        return nullptr;
    return ::OpenProcess(access, FALSE, static_cast<DWORD>(processId));
}

bool waitForJobEnd(std::int64_t tree, std::chrono::milliseconds bound)
{
    if (!children().jobOf(tree))
        return waitForProgramEnd(tree, bound);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (treeRunning(tree)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A console program cannot be asked to end: it is ended at once.
void terminate(std::int64_t processId)
{
    children().toldToEnd(processId);
    HANDLE process = openProcess(processId, PROCESS_TERMINATE);
    if (!process)
        return;
    ::TerminateProcess(process, 1);
    ::CloseHandle(process);
}

void terminateTree(std::int64_t tree)
{
    HANDLE job = children().jobOf(tree);
    if (job)
        ::TerminateJobObject(job, 1);
    else
        terminate(tree);
}

void JobTreeProcess::programCreated()
{
    joinJobAndResume(*this, folder());
}

}  // namespace

std::unique_ptr<QProcess> newProcessTree(QString& error)
{
    const QString folder = newTreeFolder(error);
    if (folder.isEmpty())
        return nullptr;
    auto process = std::make_unique<JobTreeProcess>(folder);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString native = QDir::toNativeSeparators(folder);
    environment.insert(QStringLiteral("TMP"), native);
    environment.insert(QStringLiteral("TEMP"), native);
    process->setProcessEnvironment(environment);
    process->setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* arguments) { arguments->flags |= CREATE_SUSPENDED; });
    return process;
}

std::int64_t treeId(const QProcess& process)
{
    return children().idOf(process);
}

bool programRunning(std::int64_t tree)
{
    bool running = false;
    if (children().unwatchable(tree, running))
        return running;
    HANDLE process = openProcess(tree, SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION);
    if (!process)
        return false;
    running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return running;
}

bool waitForProgramEnd(std::int64_t tree, std::chrono::milliseconds bound)
{
    bool running = false;
    if (children().unwatchable(tree, running)) {
        // Nothing to wait on: the bound is all there is.
        if (running)
            std::this_thread::sleep_for(bound);
        children().unwatchable(tree, running);
        return !running;
    }
    HANDLE process = openProcess(tree, SYNCHRONIZE);
    if (!process)
        return true;
    const bool ended = ::WaitForSingleObject(process, DWORD(bound.count())) != WAIT_TIMEOUT;
    ::CloseHandle(process);
    return ended;
}

void endProgram(std::int64_t tree, std::chrono::milliseconds grace)
{
    terminate(tree);
    waitForProgramEnd(tree, grace);
}

// The tree's job holds every member, whatever it was told.
void noteTreeMembers(std::int64_t) {}

bool treeRunning(std::int64_t tree)
{
    HANDLE job = children().jobOf(tree);
    if (!job)
        return programRunning(tree);
    if (Children::activeProcesses(job) > 0)
        return true;
    children().closeJobIfEmpty(tree);
    return false;
}

void endTree(std::int64_t tree, std::chrono::milliseconds grace)
{
    if (!treeRunning(tree))
        return;
    terminateTree(tree);
    waitForJobEnd(tree, grace);
}

void killTree(std::int64_t tree, std::chrono::milliseconds bound)
{
    endTree(tree, bound);
}

void releaseTree(std::int64_t tree)
{
    const QString folder = children().forget(tree);
    if (!folder.isEmpty())
        removeFolder(folder);
}

}  // namespace platform
