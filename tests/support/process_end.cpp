// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/process_end.h"

#include <QEventLoop>
#include <QTimer>

bool waitForEnd(QProcess& process, int wait)
{
    if (process.state() == QProcess::NotRunning)
        return true;
    QEventLoop loop;
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::stateChanged, &loop, [&loop](QProcess::ProcessState state) {
        if (state == QProcess::NotRunning)
            loop.quit();
    });
    bound.start(wait);
    loop.exec();
    return process.state() == QProcess::NotRunning;
}

int runToEnd(const QString& program, const QStringList& arguments, int wait)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted())
        return -2;
    if (!waitForEnd(process, wait)) {
        process.kill();
        waitForEnd(process);
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}
