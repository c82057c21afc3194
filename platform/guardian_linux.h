// SPDX-License-Identifier: GPL-3.0-or-later
// Linux: the guardian program, and what the process trees tell it.
#pragma once

#include <cstdint>

#include <QString>

namespace platform {

// startGuardian() with this guardian program rather than the one beside this program.
bool startGuardianProgram(const QString& program, QString& error);

// Should this process end first, the guardian ends the tree and its folder.
// `tree` is an unreaped child leading its group.
void guardTree(std::int64_t tree, const QString& folder);

// The tree is gone: the guardian forgets it.
void stopGuardingTree(std::int64_t tree);

}  // namespace platform
