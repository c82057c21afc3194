// The cause lines behind failures: on standard error, and on Windows in a log file.
#pragma once

#include <exception>

#include <QString>

namespace diagnostics {

inline const QString kFileName = QStringLiteral("zorvanti-errors.log");

// In the working directory, beside the cookies; empty on Linux.
QString logFilePath();

// Writes "{what}: {cause}" as one line; with an account it begins "账号:{account} ".
// The cause of an exception is its what(). From any thread; never throws.
void writeFailure(const QString& what, std::exception_ptr failure,
                  const QString& account = QString());
void writeFailure(const QString& what, const QString& cause, const QString& account = QString());

}  // namespace diagnostics
