// SPDX-License-Identifier: GPL-3.0-or-later
// Under Wine, the Linux processes of this user, read through Z:/proc: the Windows process table
// does not show the Linux programs (chromedriver, Chromium) a Windows program started.
#pragma once

#include <QStringList>

// The command lines, arguments separated by blanks, of this user's processes named `prefix`...
QStringList ownLinuxProcessesNamed(const QString& prefix);
