// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/zip_maker.h"

#include <zip.h>

#include <QDir>
#include <QFile>

std::string zipHolding(const QString& directory, const ZipEntries& entries)
{
    const QString path = QDir(directory).filePath(QStringLiteral("made.zip"));
    QFile::remove(path);
    zipFile zip = zipOpen64(QFile::encodeName(QDir::toNativeSeparators(path)).constData(),
                            APPEND_STATUS_CREATE);
    if (!zip)
        return {};
    for (const auto& [name, content] : entries) {
        zip_fileinfo info{};
        zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, 0);
        zipWriteInFileInZip(zip, content.constData(), static_cast<unsigned>(content.size()));
        zipCloseFileInZip(zip);
    }
    zipClose(zip, nullptr);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}
