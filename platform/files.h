// Files and folders that hold the accounts' logins: names the file system takes, files that only
// the user can read and that are written whole, and private folders in the temporary directory
// that are deleted without following a link.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace platform {

// Makes the temporary directory an absolute path for this process and all it starts, so that a
// relative one names the same place from any working directory. Called once at start-up, before
// any thread is started.
void useAbsoluteTemporaryDirectory();

// Creates a new directory named `prefix` and a random ending, that only this process's user can
// enter, directly inside the temporary directory; on Linux, where that is missing, cannot take it,
// or is too long a path for the sockets a program makes inside the folder, in /tmp or the user's
// runtime directory instead. Its absolute path, or empty with `error` naming every place's problem.
QString createPrivateFolder(const QString& prefix, QString& error);

// Deletes the directory and everything in it. A link inside is deleted itself, never what it
// points to, and nothing is deleted on another mount inside it. Quiet when it is gone already.
void removeFolder(const QString& path);

// Whether a file of this name can stand directly inside the directory: no path separator, no NUL,
// and not longer than the directory's file system allows.
bool fileNameAllowed(const QString& directory, const QString& fileName);

// Creates the file, which must not exist yet, readable and writable by its owner only from the
// moment it exists, writes the content whole and flushes it to the disk. False with `error` set
// when any step fails; a file it created is then removed again.
bool writeNewPrivateFile(const QString& path, const QByteArray& content, QString& error);

// Moves `from` over `to` in one step, replacing `to` if it exists; both in the same directory.
bool replaceFile(const QString& from, const QString& to);

// Every entry of the directory but "." and "..", in the order the system lists them; a name that
// is not valid text is listed too, with replacement characters where it cannot be read. False
// with `error` set when the directory cannot be read.
bool listDirectory(const QString& directory, QStringList& entries, QString& error);

}  // namespace platform
