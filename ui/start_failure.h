// What the user is told when a browser could not be started: a box for its cause, or, when the
// user cancelled the driver's download, a line for the log pane instead.
#pragma once

#include <exception>

#include <QString>

namespace start_failure {

struct Notice {
    bool cancelled = false;  // the text is a log line, not a box
    QString text;
};

// The box "您没有安装Google浏览器或者版本低于86" when no Chrome was found or it is older than 86,
// and for any failure that is not the driver's; when Chrome is there but no driver for it could be
// found or fetched, a box that names Chrome's version, what failed, what to do, and where the
// full reason is written.
Notice noticeFor(std::exception_ptr failure);

}  // namespace start_failure
