// SPDX-License-Identifier: GPL-3.0-or-later
// Windows: the trees' jobs end them with this process; zorvanti-watch.exe deletes their folders.
// It is a program of its own, started through a go-between, so taskkill /IM and /T spare it.
#include "platform/guardian.h"

#include <string>
#include <vector>

#include <windows.h>

#include <QDir>

#include "platform/files.h"
#include "platform/process_identity_windows.h"

namespace platform {

namespace {

const wchar_t* const kWatcherProgram = L"zorvanti-watch.exe";

std::wstring watcherBesideThisProgram()
{
    std::vector<wchar_t> path(32768);
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    if (length == 0 || length >= path.size())
        return {};
    std::wstring program(path.data(), length);
    return program.substr(0, program.find_last_of(L'\\') + 1) + kWatcherProgram;
}

bool startWatcher(QString& error)
{
    const std::wstring watcher = watcherBesideThisProgram();
    if (watcher.empty()) {
        error = QStringLiteral("the program's own path cannot be read");
        return false;
    }
    std::wstring commandLine = L"\"" + watcher + L"\" start "
                               + QString::fromLatin1(identityOfThisProcess()).toStdWString();
    const std::wstring workingFolder = QDir::toNativeSeparators(QDir::tempPath()).toStdWString();
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created = {};
    // Outside this process's job where allowed: the watcher must outlive it.
    for (DWORD flags :
         {DWORD(CREATE_NO_WINDOW | CREATE_BREAKAWAY_FROM_JOB), DWORD(CREATE_NO_WINDOW)}) {
        if (::CreateProcessW(watcher.c_str(), commandLine.data(), nullptr, nullptr, FALSE, flags,
                             nullptr, workingFolder.c_str(), &startup, &created))
            break;
    }
    if (!created.hProcess) {
        error = QStringLiteral(
                    "%1 cannot be started (error %2); the browsers' folders stay if "
                    "the program is killed")
                    .arg(QString::fromStdWString(watcher))
                    .arg(::GetLastError());
        return false;
    }
    ::CloseHandle(created.hThread);
    ::CloseHandle(created.hProcess);
    return true;
}

}  // namespace

bool startGuardian(QString& error)
{
    return startWatcher(error);
}

}  // namespace platform
