// Where the cause behind a fixed message box, or behind a failure that shows nothing, is written
// for the user to read: one line on standard error, and where the system has a log file for it
// (Windows, whose window programs have no console), the same line in that file.
#pragma once

#include <exception>

#include <QString>

namespace diagnostics {

inline const QString kFileName = QStringLiteral("zorvanti-errors.log");

// The log file's full path in the system's own form, beside the cookies directory (a new file
// begins with a UTF-8 byte order mark, lines end in CR LF); empty where there is none.
QString logFilePath();

// Writes "{what}: {cause}" as one line, from any thread, the cause being what the failure says of
// itself; with an account, the line begins "账号:{account} ". Never throws, never fails the caller.
void writeFailure(const QString& what, std::exception_ptr failure,
                  const QString& account = QString());
void writeFailure(const QString& what, const QString& cause, const QString& account = QString());

}  // namespace diagnostics
