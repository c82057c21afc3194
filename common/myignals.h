// SPDX-License-Identifier: GPL-3.0-or-later
// Carries log lines from any thread to the GUI thread.
#pragma once

#include <QObject>
#include <QString>

class Myignals : public QObject {
    Q_OBJECT
signals:
    void log_add(const QString& text);
};
