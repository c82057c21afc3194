// A virtual X display of its own (Xvfb), which its owner can end, for tests and benchmarks.
#pragma once

#include <QProcess>
#include <QString>

class PrivateDisplay {
public:
    // Starts the server; false if it did not start or gave no display number.
    bool start();
    // Ends the server; its clients lose their display.
    void end();
    ~PrivateDisplay();
    // The display's name, such as ":5", once started.
    QString name() const { return name_; }

private:
    QProcess server_;
    QString name_;
};
