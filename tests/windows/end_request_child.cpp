// SPDX-License-Identifier: GPL-3.0-or-later
// A console program with the program's platform::onEndRequested() handler: it says when it is
// ready, and the handler says on which thread it ran, then ends the process as requested.
#include <cstdio>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include "platform/end_requests.h"

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    platform::onEndRequested([] {
        const bool onMainThread =
            QThread::currentThread() == QCoreApplication::instance()->thread();
        std::printf("handler ran on the %s thread\n", onMainThread ? "main" : "wrong");
        std::fflush(stdout);
        platform::endAsRequested();
    });
    QTimer::singleShot(0, [] {
        std::printf("ready\n");
        std::fflush(stdout);
    });
    return application.exec();
}
