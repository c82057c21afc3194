// SPDX-License-Identifier: GPL-3.0-or-later
// Tees this process's standard output or error for the rest of its life, so a test can read it.
#pragma once

#include <mutex>
#include <string>
#include <thread>

#include <QString>

class StdoutCapture {
public:
    // `stream`: STDOUT_FILENO or STDERR_FILENO.
    explicit StdoutCapture(int stream = 1);
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // What went through since the capture began, as UTF-8; it arrives through a pipe, so
    // wait for it (QTRY_VERIFY).
    QString text() const;

private:
    void forward(int pipeReader, int originalOutput);

    int stream_;
    mutable std::mutex mutex_;
    std::string captured_;
    std::thread reader_;
};
