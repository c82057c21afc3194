// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/stdout_capture.h"

#include <cstdio>
#include <iostream>

#include <unistd.h>

StdoutCapture::StdoutCapture(int stream) : stream_(stream)
{
    std::cout.flush();
    std::fflush(stream == STDERR_FILENO ? stderr : stdout);
    int ends[2];
    if (::pipe(ends) != 0)
        return;
    const int originalOutput = ::dup(stream);
    ::dup2(ends[1], stream);
    ::close(ends[1]);
    reader_ =
        std::thread([this, reader = ends[0], originalOutput] { forward(reader, originalOutput); });
    reader_.detach();
}

QString StdoutCapture::text() const
{
    std::cout.flush();
    std::fflush(stream_ == STDERR_FILENO ? stderr : stdout);
    std::lock_guard<std::mutex> lock(mutex_);
    return QString::fromStdString(captured_);
}

void StdoutCapture::forward(int pipeReader, int originalOutput)
{
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(pipeReader, buffer, sizeof buffer);
        if (count <= 0)
            return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            captured_.append(buffer, static_cast<size_t>(count));
        }
        [[maybe_unused]] const ssize_t written =
            ::write(originalOutput, buffer, static_cast<size_t>(count));
    }
}
