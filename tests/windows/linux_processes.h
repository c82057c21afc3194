// Under Wine, the Linux processes of this process's user, read from /proc through Wine's Z: drive:
// the Linux programs a Windows program started there (chromedriver, Chromium) are invisible to
// the Windows process table.
#pragma once

#include <QStringList>

// The command lines (arguments separated by blanks) of the running processes of this process's
// Linux user whose command name starts with `prefix`.
QStringList ownLinuxProcessesNamed(const QString& prefix);
