// SPDX-License-Identifier: GPL-3.0-or-later
// File names, owner-only files and private temporary folders.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace platform {

// Makes the temporary directory's variable absolute. Called once, before any thread.
void useAbsoluteTemporaryDirectory();

// A new folder, `prefix` and a random ending, for this user only, in the temporary directory
// (Linux: else /tmp or the runtime directory). Empty with `error` set.
QString createPrivateFolder(const QString& prefix, QString& error);

// Deletes the folder and its contents, never following a link or crossing a mount.
void removeFolder(const QString& path);

// Whether the system takes this as a file name in the directory.
bool fileNameAllowed(const QString& directory, const QString& fileName);

// Creates the file owner-only, written whole and flushed; held meanwhile, so that
// removeFileNobodyWrites() in any process leaves it. False with `error` set, and no file left,
// on failure.
bool writeNewPrivateFile(const QString& path, const QByteArray& content, QString& error);

// Deletes the regular file (never a link or folder) unless a writeNewPrivateFile() holds it.
// Whether it was deleted.
bool removeFileNobodyWrites(const QString& path);

// Moves `from` over `to` in one step, within one directory.
bool replaceFile(const QString& from, const QString& to);

// All entries but "." and "..", undecodable names too; false with `error` set.
bool listDirectory(const QString& directory, QStringList& entries, QString& error);

}  // namespace platform
