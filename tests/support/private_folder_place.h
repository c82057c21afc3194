// SPDX-License-Identifier: GPL-3.0-or-later
// Where the program makes its private folders, the trees' folders among them.
#pragma once

#include <QString>

// The folder that the program, started in `workDir` with TMPDIR `temporary` and XDG_RUNTIME_DIR
// `runtime`, makes its private folders in: the program's own choice, asked in this process with
// that environment for a moment. Empty when no place serves.
QString privateFolderPlace(const QString& temporary, const QString& runtime,
                           const QString& workDir);
