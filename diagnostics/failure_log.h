// SPDX-License-Identifier: GPL-3.0-or-later
// The cause lines behind failures: on standard error, and in a log file the user can open.
#pragma once

#include <exception>

#include <QString>

namespace diagnostics {

inline const QString kFileName = QStringLiteral("zorvanti-errors.log");

// The file the last cause line went to: zorvanti-errors.log in the working directory, beside
// the cookies, or, where that cannot be written, in the per-user log folder. Empty when the last
// line could be written to neither, or before the first line.
QString logFilePath();

// Writes "{what}: {cause}" as one line; with an account it begins "账号:{account} ".
// The cause of an exception is its what(). From any thread; never throws.
void writeFailure(const QString& what, std::exception_ptr failure,
                  const QString& account = QString());
void writeFailure(const QString& what, const QString& cause, const QString& account = QString());

}  // namespace diagnostics
