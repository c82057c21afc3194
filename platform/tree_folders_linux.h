// Linux: a tree folder's record of its group, and its removal.
#pragma once

#include <sys/types.h>

#include <QString>

namespace platform {

// Adds the group the tree's program leads and its start time, which tell a later start
// the tree's processes from others carrying a copy of its mark.
void noteTreeLeader(const QString& folder, pid_t leader, unsigned long long leaderStarted);

// Deletes the folder; if some of it stays, so does the record, for a later start to retry.
void removeTreeFolder(const QString& folder);

}  // namespace platform
