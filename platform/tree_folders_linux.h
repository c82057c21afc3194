// SPDX-License-Identifier: GPL-3.0-or-later
// Linux: a tree folder's record of its group, and its removal.
#pragma once

#include <sys/types.h>

#include <QString>

namespace platform {

// Records the group the program leads and its start time, to tell
// the tree from others with a copy of its mark.
void noteTreeLeader(const QString& folder, pid_t leader, unsigned long long leaderStarted);

// Deletes the folder; if some of it stays, the record stays for a retry.
void removeTreeFolder(const QString& folder);

}  // namespace platform
