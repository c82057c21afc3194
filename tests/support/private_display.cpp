// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/private_display.h"

bool PrivateDisplay::start()
{
    server_.setProgram(QStringLiteral("Xvfb"));
    server_.setArguments(
        {"-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0", screen_});
    server_.setStandardErrorFile(QProcess::nullDevice());
    server_.start();
    if (!server_.waitForStarted(10000))
        return false;
    QByteArray number;
    while (!number.contains('\n') && server_.waitForReadyRead(10000))
        number += server_.readAllStandardOutput();
    name_ = ':' + QString::fromLatin1(number.trimmed());
    return number.contains('\n');
}

// Asked first: a killed server leaves its lock and socket behind for the next one to trip on.
void PrivateDisplay::end()
{
    if (server_.state() == QProcess::NotRunning)
        return;
    server_.terminate();
    if (!server_.waitForFinished(5000)) {
        server_.kill();
        server_.waitForFinished();
    }
}

PrivateDisplay::~PrivateDisplay()
{
    end();
}
