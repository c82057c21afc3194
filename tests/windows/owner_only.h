// Whether a file or folder on the Windows file system lets in its user alone.
#pragma once

#include <QString>

// Whether the DACL of the file or folder lets in this process's user and nobody else but the
// system itself.
bool ownerOnly(const QString& path);
