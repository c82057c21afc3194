#include "tests/support/tls_front.h"

#include <stdexcept>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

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

}  // namespace

void makeTestCertificates(const QString& directory, const QStringList& names)
{
    if (!QDir().mkpath(directory))
        throw std::runtime_error("cannot create " + directory.toStdString());
    QProcess maker;
    maker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    maker.start(ZORVANTI_TLS_FRONT, QStringList{"certificates", unixPath(directory)} + names);
    if (!maker.waitForFinished(60000) || maker.exitCode() != 0
        || !QFile::exists(QDir(directory).filePath("ca.pem")))
        throw std::runtime_error("cannot make test certificates in " + directory.toStdString());
}

TlsFront::TlsFront(const QString& certificates, std::uint16_t backendPort)
{
    const QString portFile =
        QDir(certificates).filePath(QStringLiteral("port-%1").arg(backendPort));
    QFile::remove(portFile);
    process_.setProcessChannelMode(QProcess::ForwardedChannels);
    process_.start(ZORVANTI_TLS_FRONT, {"serve", unixPath(certificates),
                                        QString::number(backendPort), unixPath(portFile)});
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired() && !QFile::exists(portFile)
           && process_.state() != QProcess::NotRunning)
        QThread::msleep(10);
    QFile file(portFile);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("TlsFront: the server did not start");
    port_ = static_cast<std::uint16_t>(file.readAll().trimmed().toUInt());
}

TlsFront::~TlsFront()
{
    process_.closeWriteChannel();
    if (!process_.waitForFinished(10000)) {
        process_.kill();
        process_.waitForFinished(10000);
    }
}
