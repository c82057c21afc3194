// Tees this process's standard output (or standard error) for the rest of its life: everything
// still reaches the original stream, and a test can read back what went through.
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

    // What has been written to standard output since the capture began, as UTF-8. Lines reach
    // it through a pipe, so wait for them (QTRY_VERIFY) rather than expect them at once.
    QString text() const;

private:
    void forward(int pipeReader, int originalOutput);

    int stream_;
    mutable std::mutex mutex_;
    std::string captured_;
    std::thread reader_;
};
