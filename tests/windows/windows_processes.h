// SPDX-License-Identifier: GPL-3.0-or-later
// Reads the Windows process table, and ends a process tree as Task Manager does.
#pragma once

#include <vector>

#include <QString>

// The ids of the running processes whose executable file is named `name`, such as "zorvanti.exe".
std::vector<unsigned long> processesNamed(const QString& name);

// The id of the process that started it, which may have ended since; 0 when it is not running.
unsigned long parentOf(unsigned long id);

// Kills the process and its descendants as Task Manager's "End process tree" does; a child must
// be younger than its parent, whose id may have been reused. Returns the ids it killed.
std::vector<unsigned long> endProcessTree(unsigned long id);
