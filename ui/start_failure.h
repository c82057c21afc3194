// What the user is told when a browser cannot start.
#pragma once

#include <exception>

#include <QString>

namespace start_failure {

struct Notice {
    bool cancelled = false;  // the text is a log line, not a box
    QString text;
};

// "您没有安装Google浏览器或者版本低于86" unless Chrome is there and only its driver failed:
// then a box naming the version, the failure, the remedy and where the reason is written.
// A cancelled fetch gives a log line.
Notice noticeFor(std::exception_ptr failure);

}  // namespace start_failure
