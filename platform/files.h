// File names, owner-only files written whole, and private temporary folders.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace platform {

// Makes the temporary directory's variable absolute, for this process and its children.
// Called once, before any thread starts.
void useAbsoluteTemporaryDirectory();

// Creates `prefix` plus a random ending, for this user only, in the temporary directory;
// on Linux else in /tmp or the runtime directory, wherever a socket path inside fits.
// Its absolute path, or empty with `error` naming each place's problem.
QString createPrivateFolder(const QString& prefix, QString& error);

// Deletes the directory and its contents. Links are deleted, never followed;
// other mounts inside are left alone. Quiet when it is gone.
void removeFolder(const QString& path);

// Whether the system takes this name for a file directly inside the directory.
bool fileNameAllowed(const QString& directory, const QString& fileName);

// Creates the new file, owner-only from the start, written whole and flushed.
// False with `error` set, and no file left, when any step fails.
bool writeNewPrivateFile(const QString& path, const QByteArray& content, QString& error);

// Moves `from` over `to` in one step; both in the same directory.
bool replaceFile(const QString& from, const QString& to);

// Every entry but "." and "..", undecodable names too.
// False with `error` set when the directory cannot be read.
bool listDirectory(const QString& directory, QStringList& entries, QString& error);

}  // namespace platform
