// The main function of a test that drives the program's own main window: the process-wide
// objects are created exactly as the program creates them, then the test class runs.
#pragma once

#include <QtTest>

#include "main.h"
#include "platform/platform.h"

#define ZORVANTI_SHELL_TEST_MAIN(TestClass)                            \
    int main(int argc, char** argv)                                    \
    {                                                                  \
        zorvanti::create_process_objects(argc, argv);                  \
        TestClass test;                                                \
        platform::endProcessNow(QTest::qExec(&test, argc, argv));      \
    }
