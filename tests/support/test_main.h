// The main function of every QtTest executable here.
#pragma once

#include <memory>

#include <QApplication>
#include <QtTest>

#include "platform/end_requests.h"

// Like QTEST_MAIN, but the process ends the way the program does: at once, without running
// static destructors under worker threads that are still cycling. The test object goes first,
// and its temporary directories with it.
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
