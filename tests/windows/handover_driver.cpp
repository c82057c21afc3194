// SPDX-License-Identifier: GPL-3.0-or-later
// A chromedriver.exe for the whole road under Wine: runs Debian's chromedriver with its arguments
// and standard streams, and ends with its exit code.
// Wine gives no handle of a Linux program and passes only Linux files as standard handles, so the
// driver goes through Wine's own waiting spawn, Windows pipes relayed through Linux ones.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

const char* const kLinuxDrivers[] = {"/usr/lib/chromium/chromedriver", "/usr/bin/chromedriver"};

// Wine's ntdll, for Windows programs that know they run under Wine.
using UnixSpawn = LONG(WINAPI*)(char* const argv[], int wait);
using HandleToFd = LONG(CDECL*)(HANDLE handle, unsigned int access, int* fd, unsigned int* options);
using FdToHandle = LONG(CDECL*)(int fd, unsigned int access, unsigned int attributes,
                                HANDLE* handle);

struct Wine {
    UnixSpawn spawn = nullptr;
    HandleToFd handleToFd = nullptr;
    FdToHandle fdToHandle = nullptr;
};

template <typename Function>
Function wineFunction(const char* name)
{
    const FARPROC found = ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), name);
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

// Linux system calls of x86-64, made directly: Wine runs this code as it is, in a Linux process.
// (Their arguments are 64 bits wide; Windows's long is not.)
long long linuxCall(long long number, long long first, long long second = 0)
{
    long long result;
    asm volatile("syscall"
                 : "=a"(result)
                 : "a"(number), "D"(first), "S"(second)
                 : "rcx", "r11", "memory");
    return result;
}
constexpr long long kClose = 3;
constexpr long long kDup2 = 33;
constexpr long long kPipe2 = 293;

struct Copy {
    HANDLE from;
    HANDLE to;
};

DWORD WINAPI copyUntilEnd(void* parameter)
{
    const Copy copy = *static_cast<Copy*>(parameter);
    char buffer[4096];
    DWORD read = 0;
    DWORD written = 0;
    while (::ReadFile(copy.from, buffer, sizeof buffer, &read, nullptr) && read > 0)
        if (!::WriteFile(copy.to, buffer, read, &written, nullptr))
            break;
    ::CloseHandle(copy.from);
    ::CloseHandle(copy.to);
    return 0;
}

// Sets up file descriptor `fd` (0, 1 or 2) for the driver from the standard handle `which`.
// Returns the thread that copies through a Linux pipe, or null when the handle goes as it is.
// `copies` must have room: the thread keeps a pointer into it.
HANDLE standardStream(const Wine& wine, int fd, DWORD which, std::vector<Copy>& copies)
{
    const bool input = fd == 0;
    HANDLE handle = ::GetStdHandle(which);
    int file = -1;
    if (handle && handle != INVALID_HANDLE_VALUE
        && wine.handleToFd(handle, input ? FILE_READ_DATA : FILE_WRITE_DATA, &file, nullptr) == 0) {
        if (file != fd) {
            linuxCall(kDup2, file, fd);
            linuxCall(kClose, file);
        }
        return nullptr;
    }
    int ends[2];
    HANDLE own = nullptr;
    HANDLE copyOfStd = nullptr;
    if (!handle || handle == INVALID_HANDLE_VALUE
        || linuxCall(kPipe2, reinterpret_cast<long long>(ends), 0) != 0)
        return nullptr;
    // The driver gets one end; this program copies through the other.
    const int driverEnd = input ? ends[0] : ends[1];
    const int ownEnd = input ? ends[1] : ends[0];
    linuxCall(kDup2, driverEnd, fd);
    linuxCall(kClose, driverEnd);
    const LONG made =
        wine.fdToHandle(ownEnd, input ? GENERIC_WRITE : GENERIC_READ | SYNCHRONIZE, 0, &own);
    linuxCall(kClose, ownEnd);
    if (made != 0
        || !::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copyOfStd, 0,
                              FALSE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    copies.push_back(input ? Copy{copyOfStd, own} : Copy{own, copyOfStd});
    return ::CreateThread(nullptr, 0, copyUntilEnd, &copies.back(), 0, nullptr);
}

std::vector<std::string> ownArguments()
{
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) {
        const int size =
            ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string argument(static_cast<std::size_t>(size), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, &argument[0], size, nullptr, nullptr);
        argument.resize(static_cast<std::size_t>(size) - 1);
        arguments.push_back(argument);
    }
    ::LocalFree(wide);
    return arguments;
}

const char* linuxDriver()
{
    for (const char* driver : kLinuxDrivers)
        if (::GetFileAttributesA((std::string("Z:") + driver).c_str()) != INVALID_FILE_ATTRIBUTES)
            return driver;
    return nullptr;
}

}  // namespace

int main()
{
    Wine wine;
    wine.spawn = wineFunction<UnixSpawn>("__wine_unix_spawnvp");
    wine.handleToFd = wineFunction<HandleToFd>("wine_server_handle_to_fd");
    wine.fdToHandle = wineFunction<FdToHandle>("wine_server_fd_to_handle");
    const char* driver = linuxDriver();
    if (!wine.spawn || !wine.handleToFd || !wine.fdToHandle || !driver) {
        std::fprintf(stderr, "handover_driver: needs Wine and Debian's chromedriver\n");
        return 127;
    }

    std::vector<Copy> copies;
    copies.reserve(3);
    std::vector<HANDLE> outputCopies;
    const DWORD handles[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int fd = 0; fd < 3; ++fd) {
        HANDLE thread = standardStream(wine, fd, handles[fd], copies);
        if (thread && fd > 0)
            outputCopies.push_back(thread);
    }

    std::vector<std::string> arguments = ownArguments();
    std::vector<char*> argv{const_cast<char*>(driver)};
    for (std::string& argument : arguments)
        argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    const LONG status = wine.spawn(argv.data(), 1);

    // The driver's ends are closed with it; closing ours too ends the output copies once they
    // have passed on all it wrote. An input copy may wait for more forever: it is left.
    for (int fd = 0; fd < 3; ++fd)
        linuxCall(kClose, fd);
    if (!outputCopies.empty())
        ::WaitForMultipleObjects(static_cast<DWORD>(outputCopies.size()), outputCopies.data(), TRUE,
                                 INFINITE);
    return static_cast<int>(status);
}
