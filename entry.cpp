// SPDX-License-Identifier: GPL-3.0-or-later
#include "main.h"
#include "platform/end_requests.h"
#include "platform/timers.h"

int main(int argc, char** argv)
{
    // The press cycle's waits last what they ask, also on Windows.
    platform::useFineTimers();
    // Workers are never joined: no static destructor may run under them.
    platform::endProcessNow(zorvanti::entry_point(argc, argv));
}
