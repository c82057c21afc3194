// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/process_end.h"

#include <chrono>

#include "tests/support/wait_until.h"

bool waitForEnd(QProcess& process, int wait)
{
    return waitUntil([&process] { return process.state() == QProcess::NotRunning; },
                     std::chrono::milliseconds(wait));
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
