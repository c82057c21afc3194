// Linux: a tree folder's record of its group, and its removal.
#pragma once

#include <sys/types.h>

#include <QString>

namespace platform {

// Records the group the program leads and its start time, so a later
// start tells the tree from others carrying a copy of its mark.
void noteTreeLeader(const QString& folder, pid_t leader, unsigned long long leaderStarted);

// Deletes the folder; if some of it stays, the record stays for a retry.
void removeTreeFolder(const QString& folder);

}  // namespace platform
