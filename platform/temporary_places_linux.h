// SPDX-License-Identifier: GPL-3.0-or-later
// Linux: where private folders are made and leftover tree folders looked for.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QString>

namespace platform {

// TMPDIR (else /tmp), /tmp and $XDG_RUNTIME_DIR, absolute, each once, in that order, where no
// other user can replace what is made there: the runtime directory only as a folder (not a
// link) of this user's with mode 0700; the others only when owned by this user or root and, if
// others may write to them, sticky.
std::vector<std::string> temporaryPlaces();

// False with `error` set when the new folder cannot serve.
using FolderPreparation = std::function<bool(const QString& folder, QString& error)>;

// As createPrivateFolder, in the first place where the folder is made and `prepare` succeeds;
// a folder it fails in is removed and the next place tried.
QString createPreparedPrivateFolder(const QString& prefix, const FolderPreparation& prepare,
                                    QString& error);

// Whether the path is an entry directly inside one of them.
bool directlyInATemporaryPlace(const std::string& path);

}  // namespace platform
