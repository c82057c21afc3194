// SPDX-License-Identifier: GPL-3.0-or-later
// Windows: a process known by id and creation time, unique after id reuse.
#pragma once

#include <QByteArray>

#include <windows.h>

namespace platform {

// In 100 ns units; 0 when unknown.
unsigned long long creationTimeOf(HANDLE process);

// "{process id} {creation time}" of this process.
QByteArray identityOfThisProcess();

// Reads what identityOfThisProcess() writes; false when the text is not one.
bool readIdentity(const QByteArray& text, unsigned long& id, unsigned long long& created);

// A handle to wait on, or null when that process is not running.
HANDLE openIdentified(unsigned long id, unsigned long long created);

}  // namespace platform
