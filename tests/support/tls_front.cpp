// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/tls_front.h"

#include <stdexcept>
#include <string>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include "tests/support/process_end.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// The path as the Linux program sees it: under Wine, the Unix path of a Windows one.
QString unixPath(const QString& path)
{
#ifdef Q_OS_WIN
    using UnixName = char*(CDECL*)(LPCWSTR);
    const auto toUnix = reinterpret_cast<UnixName>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"));
    if (!toUnix)
        throw std::runtime_error("TlsFront: not under Wine");
    char* name = toUnix(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()));
    if (!name)
        throw std::runtime_error("TlsFront: no Unix path for " + path.toStdString());
    const QString converted = QString::fromUtf8(name);
    HeapFree(GetProcessHeap(), 0, name);
    return converted;
#else
    return path;
#endif
}

// Waits for the file the program writes when it is done or ready.
bool appears(const QString& file, int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!QFile::exists(file)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
    return true;
}

#ifdef Q_OS_WIN
QString quoted(const QString& argument)
{
    return QLatin1Char('"') + argument + QLatin1Char('"');
}
#endif

void start(QProcess& process, const QStringList& arguments)
{
#ifdef Q_OS_WIN
    // Not QProcess::startDetached: for a Linux program Wine leaves the thread handle unset, and
    // closing it would close some other handle of this process (a listening socket, say).
    Q_UNUSED(process);
    QString commandLine = quoted(QDir::toNativeSeparators(ZORVANTI_TLS_FRONT));
    for (const QString& argument : arguments)
        commandLine += QLatin1Char(' ') + quoted(argument);
    std::wstring line = commandLine.toStdWString();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &started))
        throw std::runtime_error("TlsFront: cannot start " + commandLine.toStdString());
#else
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(ZORVANTI_TLS_FRONT, arguments);
#endif
}

}  // namespace

void makeTestCertificates(const QString& directory, const QStringList& names)
{
    if (!QDir().mkpath(directory))
        throw std::runtime_error("cannot create " + directory.toStdString());
    QProcess maker;
    start(maker, QStringList{"certificates", unixPath(directory)} + names);
    const bool made = appears(QDir(directory).filePath("made"), 60000);
    waitForEnd(maker, 10000);
    if (!made)
        throw std::runtime_error("cannot make test certificates in " + directory.toStdString());
}

TlsFront::TlsFront(const QString& certificates, std::uint16_t backendPort)
    : portFile_(QDir(certificates).filePath(QStringLiteral("port-%1").arg(backendPort)))
{
    QFile::remove(portFile_ + ".ended");
    start(process_,
          {"serve", unixPath(certificates), QString::number(backendPort), unixPath(portFile_)});
    QFile file(portFile_);
    if (!appears(portFile_, 30000) || !file.open(QIODevice::ReadOnly))
        throw std::runtime_error("TlsFront: the server did not start");
    port_ = static_cast<std::uint16_t>(file.readAll().trimmed().toUInt());
}

TlsFront::~TlsFront()
{
    QFile::remove(portFile_);
    appears(portFile_ + ".ended", 10000);
    QFile::remove(portFile_ + ".ended");
    waitForEnd(process_, 10000);
}
