#include "main.h"
#include "platform/end_requests.h"

int main(int argc, char** argv)
{
    // Workers are never joined: the process ends before static destructors could run under them.
    platform::endProcessNow(zorvanti::entry_point(argc, argv));
}
