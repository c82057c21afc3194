// Windows: a tree is a Job Object. The program is created suspended, put into a job of its own
// that ends every member when its last handle closes, and only then resumed, so that nothing it
// starts can escape the job. This process holds that handle until the tree is released, so the
// tree also ends when this process ends, however it ends.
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

// A tree's program is created suspended and resumed once it is in its job.
class JobTreeProcess : public TreeProcess {
public:
    using TreeProcess::TreeProcess;

protected:
    void programCreated() override;
};

// Each tree started, by its id: the job that holds it, and its folder. Under Wine a child that
// is a Linux program gets no process handle and no process id of its own (every such child gets
// the same made-up one): it is known by an id made up here instead, cannot be held in a job,
// watched or ended from here, and counts as running until it has been told to end (the driver
// ends itself when asked).
class Children {
public:
    // Returns the id under which the child is known.
    std::int64_t add(const QProcess& process, HANDLE job, bool watchable, const QString& folder)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::int64_t id = watchable ? process.processId() : --lastMadeUpId_;
        const auto earlier = children_.find(id);
        if (earlier != children_.end() && earlier->second.job)
            ::CloseHandle(earlier->second.job);  // an id Windows has given out again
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

    // Its tree has been ended: closing the job's handle ends whatever may still hold on in it.
    // Returns the tree's folder.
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
        QString folder;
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
    if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits)) {
        ::CloseHandle(job);
        return nullptr;
    }
    return job;
}

// Puts the freshly created, still suspended child into a job of its own and lets it run. A child
// that cannot be put into a job still runs, as a group of its own process only.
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

// A console program has no request to end that it could handle: it is ended at once.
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
