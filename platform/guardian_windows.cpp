// Windows: each tree's kill-on-close job ends it when this process ends, however it ends (the
// system closes the job's last handle then), and a watcher deletes the trees' folders.
//
// The watcher is this same executable, started again at start-up with the variable below naming
// this process by id and creation time. There it does nothing but wait for this process to end
// and then delete the folders it left (tree_folders.h), as it first does with those of earlier
// runs. It never reaches the program's own work: it stops inside endChildrenWithThisProcess().
#include "platform/guardian.h"

#include <chrono>
#include <string>
#include <thread>

#include <windows.h>

#include <QByteArray>
#include <QList>

#include "platform/files.h"
#include "platform/tree_folders.h"

namespace platform {

namespace {

const wchar_t* const kWatchedVariable = L"ZORVANTI_WATCHED";
constexpr auto kDeletionTries = 50;
constexpr auto kBetweenTries = std::chrono::milliseconds(100);

unsigned long long creationTimeOf(HANDLE process)
{
    FILETIME created, exited, kernel, user;
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user))
        return 0;
    return (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// The watched process, if it is the one the variable names; null otherwise.
HANDLE openWatched(const QByteArray& named)
{
    const QList<QByteArray> fields = named.split(' ');
    if (fields.size() != 2)
        return nullptr;
    HANDLE process =
        ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, fields[0].toULong());
    if (process && creationTimeOf(process) != fields[1].toULongLong()) {
        ::CloseHandle(process);
        return nullptr;
    }
    return process;
}

[[noreturn]] void watch(const QByteArray& named)
{
    HANDLE watched = openWatched(named);
    removeLeftoverTreeFolders();
    if (watched)
        ::WaitForSingleObject(watched, INFINITE);
    // The jobs' processes may still be closing the files of their folders for a moment.
    for (int attempt = 0; attempt < kDeletionTries && removeLeftoverTreeFolders() > 0; ++attempt)
        std::this_thread::sleep_for(kBetweenTries);
    ::TerminateProcess(::GetCurrentProcess(), 0);
    ::ExitProcess(0);  // not reached
}

void startWatcher()
{
    wchar_t executable[MAX_PATH + 1] = {};
    if (::GetModuleFileNameW(nullptr, executable, MAX_PATH) == 0)
        return;
    const std::wstring named = std::to_wstring(::GetCurrentProcessId()) + L" "
                               + std::to_wstring(creationTimeOf(::GetCurrentProcess()));
    // The same command line, so that the watcher takes the same road to
    // endChildrenWithThisProcess().
    std::wstring commandLine = ::GetCommandLineW();
    ::SetEnvironmentVariableW(kWatchedVariable, named.c_str());
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created = {};
    // Outside any job this process is in, where that is allowed: the watcher has to outlive it.
    for (DWORD flags :
         {DWORD(CREATE_NO_WINDOW | CREATE_BREAKAWAY_FROM_JOB), DWORD(CREATE_NO_WINDOW)}) {
        if (::CreateProcessW(executable, commandLine.data(), nullptr, nullptr, FALSE, flags,
                             nullptr, nullptr, &startup, &created))
            break;
    }
    ::SetEnvironmentVariableW(kWatchedVariable, nullptr);
    if (created.hProcess) {
        ::CloseHandle(created.hThread);
        ::CloseHandle(created.hProcess);
    }
}

}  // namespace

void endChildrenWithThisProcess()
{
    const QByteArray watched = qgetenv("ZORVANTI_WATCHED");
    if (!watched.isEmpty())
        watch(watched);
    useAbsoluteTemporaryDirectory();
    startWatcher();
}

}  // namespace platform
