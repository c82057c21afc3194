// The main function of a test that drives the program's own main window: the process-wide
// objects are created exactly as the program creates them, then the test class runs.
#pragma once

#include <cstdio>
#include <iostream>

#include <unistd.h>

#include <QtTest>

#include "main.h"

#define ZORVANTI_SHELL_TEST_MAIN(TestClass)                            \
    int main(int argc, char** argv)                                    \
    {                                                                  \
        zorvanti::create_process_objects(argc, argv);                  \
        TestClass test;                                                \
        const int status = QTest::qExec(&test, argc, argv);            \
        std::cout.flush();                                             \
        std::fflush(nullptr);                                          \
        ::_exit(status);                                               \
    }
