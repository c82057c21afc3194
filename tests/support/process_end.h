// SPDX-License-Identifier: GPL-3.0-or-later
// Waits for a child's end through the event loop, as the program's own window sees it.
//
// Under Wine a synchronous wait (QProcess::waitForFinished, QProcess::execute) races Wine's
// thread pool: the end notice Qt registered for the child can still be delivered after Qt has
// deregistered and freed it, and the test program dies in Qt's callback. An end seen through that
// notice has already been delivered, and no second one comes.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// True once the process has ended, false when it still runs after `wait` milliseconds.
bool waitForEnd(QProcess& process, int wait = 30000);

// Runs the program to its end and answers its exit status, as QProcess::execute does: -2 when
// it cannot start, -1 when it crashed or still runs after `wait` milliseconds (it is killed).
int runToEnd(const QString& program, const QStringList& arguments, int wait = 120000);
