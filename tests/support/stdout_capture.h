// Sends this process's standard output to a file for the rest of its life, so a test can read
// back what was written there.
#pragma once

#include <QString>
#include <QTemporaryFile>

class StdoutCapture {
public:
    StdoutCapture();
    // Everything written to standard output since the capture began, as UTF-8.
    QString text() const;

private:
    QTemporaryFile file_;
};
