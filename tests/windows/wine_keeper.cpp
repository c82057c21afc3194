// SPDX-License-Identifier: GPL-3.0-or-later
// Runs until it is ended; see CMakeLists.txt.
#include <windows.h>

int main()
{
    // Wine starts the desktop's process for the first program that asks for the desktop; that
    // program is this one, so the desktop is no test's.
    ::GetDesktopWindow();
    for (;;)
        ::Sleep(INFINITE);
}
