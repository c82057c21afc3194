// Linux: what a tree folder's record says of the tree besides its maker (tree_folders_linux.cpp).
#pragma once

#include <sys/types.h>

#include <QString>

namespace platform {

// Adds to the record of the tree's folder the process group that the tree's program leads, and
// when that program started, so that a later start can tell the tree's processes from others that
// carry a copy of its mark.
void noteTreeLeader(const QString& folder, pid_t leader, unsigned long long leaderStarted);

}  // namespace platform
