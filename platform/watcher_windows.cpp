// SPDX-License-Identifier: GPL-3.0-or-later
// zorvanti-watch.exe: when the program (process id, creation time) has ended,
// deletes the folders its trees left; first those of earlier runs.
//   zorvanti-watch.exe start ID CREATED   starts the watcher outside the program's tree
//   zorvanti-watch.exe watch ID CREATED   the watcher
// The installer waits for its mark Local\Zorvanti-watcher to go before replacing it.
#include <chrono>
#include <iterator>
#include <string>
#include <thread>

#include <windows.h>

#include <QByteArray>
#include <QString>

#include "platform/files.h"
#include "platform/process_identity_windows.h"
#include "platform/tree_folders.h"

namespace {

const wchar_t* const kWatcherMark = L"Local\\Zorvanti-watcher";
// A dying browser may hold a file a moment; past this the next start retries.
constexpr auto kDeletionTries = 100;
constexpr auto kBetweenTries = std::chrono::milliseconds(100);

int startWatcher(const char* id, const char* created)
{
    wchar_t program[32768] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, program, DWORD(std::size(program)));
    if (length == 0 || length >= std::size(program))
        return 1;
    std::wstring commandLine = L"\"" + std::wstring(program) + L"\" watch "
                               + QString::fromLatin1(id).toStdWString() + L" "
                               + QString::fromLatin1(created).toStdWString();
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    for (DWORD flags :
         {DWORD(CREATE_NO_WINDOW | CREATE_BREAKAWAY_FROM_JOB), DWORD(CREATE_NO_WINDOW)}) {
        if (::CreateProcessW(program, commandLine.data(), nullptr, nullptr, FALSE, flags, nullptr,
                             nullptr, &startup, &started)) {
            ::CloseHandle(started.hThread);
            ::CloseHandle(started.hProcess);
            return 0;
        }
    }
    return 1;
}

int watch(const char* id, const char* created)
{
    ::CreateMutexW(nullptr, FALSE, kWatcherMark);  // closed with this process
    platform::useAbsoluteTemporaryDirectory();
    unsigned long watchedId = 0;
    unsigned long long watchedCreated = 0;
    HANDLE watched = nullptr;
    if (platform::readIdentity(QByteArray(id) + ' ' + created, watchedId, watchedCreated))
        watched = platform::openIdentified(watchedId, watchedCreated);
    if (watched) {
        platform::removeLeftoverTreeFolders();
        ::WaitForSingleObject(watched, INFINITE);
    }
    for (int attempt = 0; attempt < kDeletionTries && platform::removeLeftoverTreeFolders() > 0;
         ++attempt)
        std::this_thread::sleep_for(kBetweenTries);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    const std::string mode = argv[1];
    if (mode == "start")
        return startWatcher(argv[2], argv[3]);
    if (mode == "watch")
        return watch(argv[2], argv[3]);
    return 2;
}
