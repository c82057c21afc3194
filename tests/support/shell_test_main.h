// SPDX-License-Identifier: GPL-3.0-or-later
// The main function of a whole-window test: the program's own objects, then the test class.
// The test object, and its temporary directories, go before the process ends.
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
