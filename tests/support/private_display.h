// SPDX-License-Identifier: GPL-3.0-or-later
// A virtual X display of its own (Xvfb), which its owner can end, for tests and benchmarks.
#pragma once

#include <utility>

#include <QProcess>
#include <QString>

class PrivateDisplay {
public:
    // A screen such as "1280x800x24", kept as it is when its last client leaves.
    explicit PrivateDisplay(QString screen = QStringLiteral("1280x800x24"))
        : screen_(std::move(screen))
    {
    }
    // Starts the server; false if it did not start or gave no display number.
    bool start();
    // Ends the server; its clients lose their display.
    void end();
    ~PrivateDisplay();
    // The display's name, such as ":5", once started.
    QString name() const { return name_; }

private:
    QString screen_;
    QProcess server_;
    QString name_;
};
