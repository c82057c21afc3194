// Linux: what a tree folder's record says of the tree besides its maker (tree_folders_linux.cpp).
#pragma once

#include <sys/types.h>

#include <QString>

namespace platform {

// Adds to the record of the tree's folder the process group that the tree's program leads, and
// when that program started, so that a later start can tell the tree's processes from others that
// carry a copy of its mark.
void noteTreeLeader(const QString& folder, pid_t leader, unsigned long long leaderStarted);

// Deletes the tree's folder (files.h); what cannot go (a folder mounted inside, a file still being
// written) keeps the record with it, so that a later start tries again.
void removeTreeFolder(const QString& folder);

}  // namespace platform
