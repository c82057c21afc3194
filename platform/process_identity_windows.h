// Windows: a process known by its id and its creation time together, which no other process
// shares, also once the system has given the id out again.
#pragma once

#include <QByteArray>

#include <windows.h>

namespace platform {

// When the process was created, in the system's 100 ns units; 0 when it cannot be told.
unsigned long long creationTimeOf(HANDLE process);

// "{process id} {creation time}" of this process.
QByteArray identityOfThisProcess();

// Reads an identity as identityOfThisProcess() writes it, blanks around it allowed; false when
// the text is not one.
bool readIdentity(const QByteArray& text, unsigned long& id, unsigned long long& created);

// A handle that can wait for the identified process, or null when it is not running.
HANDLE openIdentified(unsigned long id, unsigned long long created);

}  // namespace platform
