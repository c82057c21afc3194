// Windows implementation of the platform calls. A child's group is a Job Object: the child is
// created suspended, put into a job of its own that ends every member when its last handle
// closes, and only then resumed, so that nothing it starts can escape the job. This process holds
// that handle until the group has gone, so the group also ends when this process ends, however
// it ends.
#include "platform/platform.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include <windows.h>
#include <sddl.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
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

    // Its tree has been ended: closing the job's handle ends whatever may still hold on in it.
    void forget(std::int64_t id)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = children_.find(id);
        if (found == children_.end())
            return;
        if (found->second.job)
            ::CloseHandle(found->second.job);
        children_.erase(found);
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

// The thread that called onEndRequested(): the GUI thread.
DWORD mainThreadId()
{
    static const DWORD id = ::GetCurrentThreadId();
    return id;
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

bool waitForProcessEnd(std::int64_t processId, std::chrono::milliseconds bound)
{
    bool running = false;
    if (children().unwatchable(processId, running)) {
        // Nothing to wait on: the bound is all there is.
        if (running)
            std::this_thread::sleep_for(bound);
        children().unwatchable(processId, running);
        return !running;
    }
    HANDLE process = openProcess(processId, SYNCHRONIZE);
    if (!process)
        return true;
    const bool ended = ::WaitForSingleObject(process, DWORD(bound.count())) != WAIT_TIMEOUT;
    ::CloseHandle(process);
    return ended;
}

bool waitForProcessGroupEnd(std::int64_t groupLeader, std::chrono::milliseconds bound)
{
    if (!children().jobOf(groupLeader))
        return waitForProcessEnd(groupLeader, bound);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (processGroupAlive(groupLeader)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Each child's kill-on-close job ends it and all it started when this process ends, however it
// ends: the system closes the job's last handle then. Nothing is left to set up or to note.
void endChildrenWithThisProcess()
{
}

void endWithThisProcess(std::int64_t)
{
}

// No process is left to delete the directory after this one has been killed outright: the
// browser's profile stays then in the user's own temporary folder, which only the user can read.
// Every other end removes it with the session.
void removeWhenThisProcessEnds(std::int64_t, const QString&)
{
}

void forgetChild(std::int64_t child)
{
    children().forget(child);
}

namespace {

std::function<void()>* endHandler = nullptr;
std::atomic<bool> endRequested{false};
// A request from a console ends the process with this status, as Windows would have.
std::atomic<UINT> requestedStatus{0};

// Runs the handler once, on the GUI thread; the handler ends the process.
void requestEnd(UINT status)
{
    if (endRequested.exchange(true))
        return;
    requestedStatus = status;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { (*endHandler)(); },
                              ::GetCurrentThreadId() == mainThreadId() ? Qt::DirectConnection
                                                                       : Qt::BlockingQueuedConnection);
}

// Ctrl+C, Ctrl+Break and the console window closed, where the program has a console; log-off and
// shutdown too for a console program. Windows ends the process once this returns: it returns only
// if the handler did not end the process first.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    requestEnd(event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? STATUS_CONTROL_C_EXIT : 0);
    return TRUE;
}

// Log-off and shutdown reach a window program as messages to its windows: the session ends once
// every window has answered WM_ENDSESSION.
class SessionEndFilter : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, long*) override
    {
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message == WM_ENDSESSION && msg->wParam)
            requestEnd(0);
        return false;
    }
};

}  // namespace

void onEndRequested(std::function<void()> handler)
{
    if (endHandler)
        return;
    endHandler = new std::function<void()>(std::move(handler));
    mainThreadId();
    QCoreApplication::instance()->installNativeEventFilter(new SessionEndFilter);
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void endAsRequested()
{
    endProcessNow(int(requestedStatus.load()));
}

void endProcessNow(int status)
{
    std::cout.flush();
    std::fflush(nullptr);
    // Ends every thread at once; no static destructor or DLL detach code runs.
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
    ::ExitProcess(static_cast<UINT>(status));  // not reached
}

namespace {

const wchar_t* wide(const QString& text)
{
    return reinterpret_cast<const wchar_t*>(text.utf16());
}

QString lastError(const char* step, const QString& path)
{
    return QStringLiteral("cannot %1 %2: %3")
        .arg(QLatin1String(step), QDir::toNativeSeparators(path), qt_error_string(int(::GetLastError())));
}

bool isDeviceName(const QString& fileName)
{
    // Windows takes such a name for a device whatever follows its first dot, and whatever blanks
    // end it.
    QString stem = fileName.section(QLatin1Char('.'), 0, 0);
    while (stem.endsWith(QLatin1Char(' ')))
        stem.chop(1);
    stem = stem.toUpper();
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (stem == QLatin1String(device))
            return true;
    return stem.size() == 4 && (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT")))
           && stem[3] >= QLatin1Char('1') && stem[3] <= QLatin1Char('9');
}

// The longest name the directory's volume takes; 255 (NTFS, FAT32's long names) if it does not say.
int longestFileName(const QString& directory)
{
    wchar_t root[MAX_PATH + 1] = {};
    const QString absolute = QDir::toNativeSeparators(QDir(directory).absolutePath());
    DWORD longest = 0;
    if (::GetVolumePathNameW(wide(absolute), root, MAX_PATH)
        && ::GetVolumeInformationW(root, nullptr, 0, nullptr, &longest, nullptr, nullptr, 0)
        && longest > 0)
        return int(longest);
    return 255;
}

// A security descriptor whose DACL grants this process's user everything and nobody else
// anything, and takes nothing from the folder it is in. Freed with LocalFree.
PSECURITY_DESCRIPTOR newOwnerOnlyDescriptor()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return nullptr;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    QByteArray buffer(int(size), Qt::Uninitialized);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    wchar_t* sid = nullptr;
    if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)
        && ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
        // P: protected from inheritance; FA: all file access, for this user only.
        const QString sddl = QStringLiteral("D:P(A;;FA;;;%1)").arg(QString::fromWCharArray(sid));
        ::ConvertStringSecurityDescriptorToSecurityDescriptorW(wide(sddl), SDDL_REVISION_1,
                                                               &descriptor, nullptr);
        ::LocalFree(sid);
    }
    ::CloseHandle(token);
    return descriptor;
}

bool writeWhole(HANDLE file, const QByteArray& content)
{
    const char* next = content.constData();
    qint64 left = content.size();
    while (left > 0) {
        DWORD written = 0;
        const DWORD chunk = DWORD(qMin<qint64>(left, 1 << 30));
        if (!::WriteFile(file, next, chunk, &written, nullptr))
            return false;
        if (written == 0) {
            ::SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        next += written;
        left -= written;
    }
    return true;
}

}  // namespace

bool fileNameAllowed(const QString& directory, const QString& fileName)
{
    if (fileName.isEmpty() || fileName == QLatin1String(".") || fileName == QLatin1String(".."))
        return false;
    for (const QChar c : fileName) {
        if (c.unicode() < 0x20 || QStringLiteral("<>:\"/\\|?*").contains(c))
            return false;
    }
    if (fileName.endsWith(QLatin1Char('.')) || fileName.endsWith(QLatin1Char(' ')))
        return false;
    return !isDeviceName(fileName) && fileName.size() <= longestFileName(directory);
}

bool writeNewPrivateFile(const QString& path, const QByteArray& content, QString& error)
{
    const QString native = QDir::toNativeSeparators(path);
    PSECURITY_DESCRIPTOR ownerOnly = newOwnerOnlyDescriptor();
    if (!ownerOnly) {
        error = lastError("protect", path);
        return false;
    }
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, ownerOnly, FALSE};
    HANDLE file = ::CreateFileW(wide(native), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
    ::LocalFree(ownerOnly);
    if (file == INVALID_HANDLE_VALUE) {
        error = lastError("create", path);
        return false;
    }
    const char* failedStep = nullptr;
    if (!writeWhole(file, content))
        failedStep = "write";
    else if (!::FlushFileBuffers(file))
        failedStep = "flush to the disk";
    if (failedStep)
        error = lastError(failedStep, path);
    if (!::CloseHandle(file) && !failedStep) {
        failedStep = "close";
        error = lastError(failedStep, path);
    }
    if (failedStep)
        ::DeleteFileW(wide(native));
    return failedStep == nullptr;
}

void useAbsoluteTemporaryDirectory()
{
    for (const char* name : {"TMP", "TEMP"}) {
        const QString given = qEnvironmentVariable(name);
        if (!given.isEmpty() && QDir::isRelativePath(given))
            qputenv(name, QDir::toNativeSeparators(QDir(given).absolutePath()).toLocal8Bit());
    }
}

QString createPrivateFolder(const QString& prefix, QString& error)
{
    PSECURITY_DESCRIPTOR ownerOnly = newOwnerOnlyDescriptor();
    if (!ownerOnly) {
        error = lastError("protect a folder in", QDir::tempPath());
        return {};
    }
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, ownerOnly, FALSE};
    QString folder;
    for (int attempt = 0; attempt < 100 && folder.isEmpty(); ++attempt) {
        const QString name = prefix + QString::number(QRandomGenerator::system()->generate64(), 36);
        const QString path = QDir(QDir::tempPath()).absoluteFilePath(name);
        if (::CreateDirectoryW(wide(QDir::toNativeSeparators(path)), &attributes))
            folder = path;
        else if (::GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    if (folder.isEmpty())
        error = lastError("create a folder in", QDir::tempPath());
    ::LocalFree(ownerOnly);
    return folder;
}

namespace {

// A link or junction is a reparse point: removing it leaves what it points to alone.
void removeEntry(const QString& native, DWORD attributes)
{
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if (attributes & FILE_ATTRIBUTE_READONLY)
            ::SetFileAttributesW(wide(native), attributes & ~FILE_ATTRIBUTE_READONLY);
        ::DeleteFileW(wide(native));
        return;
    }
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAW found = {};
        HANDLE search = ::FindFirstFileExW(wide(native + QStringLiteral("\\*")), FindExInfoBasic,
                                           &found, FindExSearchNameMatch, nullptr, 0);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const QString name = QString::fromWCharArray(found.cFileName);
                if (name != QLatin1String(".") && name != QLatin1String(".."))
                    removeEntry(native + QLatin1Char('\\') + name, found.dwFileAttributes);
            } while (::FindNextFileW(search, &found));
            ::FindClose(search);
        }
    }
    ::RemoveDirectoryW(wide(native));
}

}  // namespace

void removeFolder(const QString& path)
{
    const QString native = QDir::toNativeSeparators(path);
    const DWORD attributes = ::GetFileAttributesW(wide(native));
    if (attributes != INVALID_FILE_ATTRIBUTES)
        removeEntry(native, attributes);
}

void setTemporaryDirectory(QProcessEnvironment& environment, const QString& folder)
{
    const QString native = QDir::toNativeSeparators(folder);
    environment.insert(QStringLiteral("TMP"), native);
    environment.insert(QStringLiteral("TEMP"), native);
}

bool replaceFile(const QString& from, const QString& to)
{
    const QString source = QDir::toNativeSeparators(from);
    const QString target = QDir::toNativeSeparators(to);
    if (::MoveFileExW(wide(source), wide(target), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    setErrnoFromLastError();
    return false;
}

bool listDirectory(const QString& directory, QStringList& entries, QString& error)
{
    entries.clear();
    WIN32_FIND_DATAW found = {};
    const QString pattern = QDir::toNativeSeparators(directory + QStringLiteral("/*"));
    HANDLE search = ::FindFirstFileExW(wide(pattern), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        error = lastError("open", directory);
        return false;
    }
    do {
        const QString name = QString::fromWCharArray(found.cFileName);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            entries << name;
    } while (::FindNextFileW(search, &found));
    const bool complete = ::GetLastError() == ERROR_NO_MORE_FILES;
    if (!complete)
        error = lastError("read", directory);
    ::FindClose(search);
    return complete;
}

}  // namespace platform
