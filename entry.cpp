#include "main.h"
#include "platform/end_requests.h"
#include "platform/timers.h"

int main(int argc, char** argv)
{
    // The press cycle's and the checkout's waits last what they ask, also on Windows.
    platform::useFineTimers();
    // Workers are never joined: the process ends before static destructors could run under them.
    platform::endProcessNow(zorvanti::entry_point(argc, argv));
}
