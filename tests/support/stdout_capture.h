// Tees this process's standard output for the rest of its life: everything still reaches the
// original output, and a test can read back what went through.
#pragma once

#include <mutex>
#include <string>
#include <thread>

#include <QString>

class StdoutCapture {
public:
    StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // What has been written to standard output since the capture began, as UTF-8. Lines reach
    // it through a pipe, so wait for them (QTRY_VERIFY) rather than expect them at once.
    QString text() const;

private:
    void forward(int pipeReader, int originalOutput);

    mutable std::mutex mutex_;
    std::string captured_;
    std::thread reader_;
};
