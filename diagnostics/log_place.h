// SPDX-License-Identifier: GPL-3.0-or-later
// What differs between the systems in the log file: its second place and its text's form.
#pragma once

#include <QByteArray>
#include <QString>

namespace diagnostics {

// The per-user folder the log goes to when the working directory cannot be written; empty when
// the user has none.
QString perUserLogFolder();

// Creates the folder and those missing above it.
bool makeLogFolder(const QString& path);

// What a new file begins with, and what ends each line.
QByteArray logFileStart();
QByteArray logLineEnd();

}  // namespace diagnostics
