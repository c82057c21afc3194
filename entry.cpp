#include <cstdio>
#include <iostream>

#include <unistd.h>

#include "main.h"

int main(int argc, char** argv)
{
    const int status = zorvanti::entry_point(argc, argv);
    // Workers are never joined: end the process here, before static destructors run under them.
    std::cout.flush();
    std::fflush(nullptr);
    ::_exit(status);
}
