// SPDX-License-Identifier: GPL-3.0-or-later
// Closes a process's windows the way a window manager does when the user clicks their close box.
#pragma once

#include <sys/types.h>

// Sends WM_DELETE_WINDOW to every viewable top-level window of the process on the current
// display, or only to those titled `title`; returns how many windows were asked to close.
int closeWindowsOf(pid_t pid, const char* title = nullptr);
