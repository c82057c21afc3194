// SPDX-License-Identifier: GPL-3.0-or-later
// The trees' folders, each recording its maker, so a later start
// removes those of a run nothing cleaned up after.
#pragma once

#include <QString>

namespace platform {

// A private folder recording this process; empty with `error` set.
QString newTreeFolder(QString& error);

// Ends the trees whose maker is surely gone and deletes their folders.
// How many of those remain (a file still in use).
int removeLeftoverTreeFolders();

}  // namespace platform
