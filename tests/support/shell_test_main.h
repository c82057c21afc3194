// The main function of a test that drives the program's own main window: the process-wide
// objects are created exactly as the program creates them, then the test class runs. The test
// object goes before the process ends, and its temporary directories with it.
#pragma once

#include <memory>

#include <QtTest>

#include "main.h"
#include "platform/end_requests.h"

#define ZORVANTI_SHELL_TEST_MAIN(TestClass)                      \
    int main(int argc, char** argv)                              \
    {                                                            \
        zorvanti::create_process_objects(argc, argv);            \
        auto test = std::make_unique<TestClass>();               \
        const int status = QTest::qExec(test.get(), argc, argv); \
        test.reset();                                            \
        platform::endProcessNow(status);                         \
    }
