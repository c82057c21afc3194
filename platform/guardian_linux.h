// Linux: what the process trees tell the guardian (guardian_linux.cpp).
#pragma once

#include <cstdint>

#include <QString>

namespace platform {

// The tree's process group is ended, and then its folder deleted, if this process ends first.
// The tree is this process's child that leads the group, not yet waited for.
void guardTree(std::int64_t tree, const QString& folder);

// The tree has been ended and its folder deleted: the guardian forgets it.
void stopGuardingTree(std::int64_t tree);

}  // namespace platform
