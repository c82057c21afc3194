// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary bytes to the unpacking of a downloaded driver as its zip: either the driver
// comes out, within the size limit, or nothing is left and the problem is said; never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "driver_install/driver_zip.h"

namespace {

constexpr std::int64_t kSizeLimit = 1024 * 1024;

std::unique_ptr<QTemporaryDir> directory;
QString zipPath;
QString driverPath;

[[noreturn]] void fault(const char* what)
{
    std::fprintf(stderr, "driver_zip_fuzzer: %s\n", what);
    std::abort();
}

void writeZip(const std::uint8_t* data, std::size_t size)
{
    const QByteArray path = QFile::encodeName(zipPath);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        fault("cannot write the zip");
    std::size_t done = 0;
    while (done < size) {
        const ssize_t written = ::write(fd, data + done, size - done);
        if (written <= 0)
            fault("cannot write the zip");
        done += static_cast<std::size_t>(written);
    }
    ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const QString base =
        QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    directory = std::make_unique<QTemporaryDir>(base + QStringLiteral("/driver_zip_fuzzer-XXXXXX"));
    if (!directory->isValid())
        fault("cannot create a directory");
    zipPath = directory->filePath(QStringLiteral("driver.zip"));
    driverPath = directory->filePath(QStringLiteral("chromedriver"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    writeZip(data, size);
    QString problem;
    const bool extracted = driver_install::extractDriver(
        zipPath, {"chromedriver-linux64/chromedriver", "chromedriver"}, driverPath, kSizeLimit,
        problem);
    const QFileInfo driver(driverPath);
    if (extracted) {
        if (!problem.isEmpty())
            fault("a driver extracted with a problem");
        if (!driver.exists())
            fault("a driver extracted is not there");
        if (driver.size() > kSizeLimit)
            fault("a driver extracted past the size limit");
    } else {
        if (problem.isEmpty())
            fault("no driver extracted, and no problem said");
        if (driver.exists())
            fault("a driver not extracted was left behind");
    }
    QFile::remove(driverPath);
    if (QDir(directory->path())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
            .size()
        != 1)
        fault("the extraction left something beside the zip");
    return 0;
}
