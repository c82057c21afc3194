// SPDX-License-Identifier: GPL-3.0-or-later
// The main function of every QtTest executable here.
#pragma once

#include <memory>

#include <QApplication>
#include <QtTest>

#include "platform/end_requests.h"

// Like QTEST_MAIN, but the process ends as the program does, at once, without static destructors
// under running worker threads. The test object and its temporary directories go first.
#define ZORVANTI_TEST_MAIN(TestClass)                            \
    int main(int argc, char** argv)                              \
    {                                                            \
        QApplication app(argc, argv);                            \
        app.setAttribute(Qt::AA_Use96Dpi, true);                 \
        auto test = std::make_unique<TestClass>();               \
        const int status = QTest::qExec(test.get(), argc, argv); \
        test.reset();                                            \
        platform::endProcessNow(status);                         \
    }
