// SPDX-License-Identifier: GPL-3.0-or-later
// Whether a file or folder on the Windows file system lets in its user alone.
#pragma once

#include <QString>

// Whether the DACL lets in this process's user and, besides, only the system.
bool ownerOnly(const QString& path);
