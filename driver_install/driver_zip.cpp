// SPDX-License-Identifier: GPL-3.0-or-later
#include "driver_install/driver_zip.h"

#include <memory>

#include <unzip.h>

#include <QFile>

namespace driver_install {

namespace {

struct ZipCloser {
    void operator()(void* zip) const { unzClose(zip); }
};
using Zip = std::unique_ptr<void, ZipCloser>;

constexpr uLong kLongestName = 1024;

// Through QFile: minizip's own calls take a narrow path, which on Windows cannot name every
// folder.
voidpf openZip(voidpf, const void* path, int)
{
    auto file = std::make_unique<QFile>(*static_cast<const QString*>(path));
    if (!file->open(QIODevice::ReadOnly))
        return nullptr;
    return file.release();
}

uLong readZip(voidpf, voidpf stream, void* buffer, uLong size)
{
    const qint64 read = static_cast<QFile*>(stream)->read(static_cast<char*>(buffer), size);
    return read < 0 ? 0 : static_cast<uLong>(read);
}

uLong writeZip(voidpf, voidpf, const void*, uLong)
{
    return 0;
}

ZPOS64_T tellZip(voidpf, voidpf stream)
{
    return static_cast<ZPOS64_T>(static_cast<QFile*>(stream)->pos());
}

long seekZip(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto* file = static_cast<QFile*>(stream);
    qint64 target = static_cast<qint64>(offset);
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        target += file->pos();
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        target += file->size();
    return file->seek(target) ? 0 : -1;
}

int closeZip(voidpf, voidpf stream)
{
    delete static_cast<QFile*>(stream);
    return 0;
}

int zipError(voidpf, voidpf stream)
{
    return static_cast<QFile*>(stream)->error() == QFileDevice::NoError ? 0 : 1;
}

unzFile openThroughQFile(const QString& path)
{
    zlib_filefunc64_def calls{};
    calls.zopen64_file = openZip;
    calls.zread_file = readZip;
    calls.zwrite_file = writeZip;
    calls.ztell64_file = tellZip;
    calls.zseek64_file = seekZip;
    calls.zclose_file = closeZip;
    calls.zerror_file = zipError;
    return unzOpen2_64(&path, &calls);
}

bool findEntry(unzFile zip, const QStringList& entryNames, unz_file_info64& info, QString& problem)
{
    for (int status = unzGoToFirstFile(zip); status == UNZ_OK; status = unzGoToNextFile(zip)) {
        char name[kLongestName + 1] = {};
        if (unzGetCurrentFileInfo64(zip, &info, name, kLongestName, nullptr, 0, nullptr, 0)
            != UNZ_OK) {
            problem = "the zip's directory is damaged";
            return false;
        }
        if (info.size_filename <= kLongestName && entryNames.contains(QString::fromUtf8(name)))
            return true;
    }
    problem = "the zip holds no " + entryNames.front();
    return false;
}

bool copyEntry(unzFile zip, QFile& out, std::int64_t sizeLimit, QString& problem)
{
    if (unzOpenCurrentFile(zip) != UNZ_OK) {
        problem = "the driver's entry cannot be read";
        return false;
    }
    std::int64_t written = 0;
    char buffer[64 * 1024];
    for (;;) {
        const int read = unzReadCurrentFile(zip, buffer, sizeof buffer);
        if (read < 0) {
            unzCloseCurrentFile(zip);
            problem = "the driver's entry is damaged";
            return false;
        }
        if (read == 0)
            break;
        written += read;
        if (written > sizeLimit) {
            unzCloseCurrentFile(zip);
            problem = "the driver's entry is larger than " + QString::number(sizeLimit) + " bytes";
            return false;
        }
        if (out.write(buffer, read) != read) {
            unzCloseCurrentFile(zip);
            problem = "cannot write " + out.fileName() + ": " + out.errorString();
            return false;
        }
    }
    // Also where the checksum is compared.
    if (unzCloseCurrentFile(zip) != UNZ_OK) {
        problem = "the driver's entry is damaged (checksum)";
        return false;
    }
    return true;
}

}  // namespace

bool extractDriver(const QString& zipPath, const QStringList& entryNames,
                   const QString& destination, std::int64_t sizeLimit, QString& problem)
{
    Zip zip(openThroughQFile(zipPath));
    if (!zip) {
        problem = "the download is not a zip";
        return false;
    }
    unz_file_info64 info{};
    if (!findEntry(zip.get(), entryNames, info, problem))
        return false;
    if (info.flag & 1) {
        problem = "the driver's entry is encrypted";
        return false;
    }
    QFile out(destination);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        problem = "cannot create " + destination + ": " + out.errorString();
        return false;
    }
    const bool copied = copyEntry(zip.get(), out, sizeLimit, problem) && out.flush();
    out.close();
    if (!copied) {
        if (problem.isEmpty())
            problem = "cannot write " + destination;
        out.remove();
    }
    return copied;
}

}  // namespace driver_install
