// Where the cause behind a fixed message box, or behind a failure that shows nothing, is written
// for the user to read: one line on standard error, and on Windows, where a window program has no
// console, the same line in the file kFileName beside the cookies directory.
#pragma once

#include <exception>

#include <QString>

namespace diagnostics {

inline const QString kFileName = QStringLiteral("zorvanti-errors.log");

// The file's full path in the system's own form, where the lines go to the file too (a new file
// begins with a UTF-8 byte order mark, lines end in CR LF); empty where they do not.
QString logFilePath();

// Writes one line, whole, from any thread. Never throws and never fails the caller.
void writeFailure(const QString& line);

// What the failure says of itself: the message of a std::exception, else "unknown failure".
QString causeOf(std::exception_ptr failure);

// "{what}: {cause}", or "账号:{account} {what}: {cause}" when there is an account.
QString failureLine(const QString& what, const QString& cause, const QString& account = QString());

}  // namespace diagnostics
