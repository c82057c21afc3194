// SPDX-License-Identifier: GPL-3.0-or-later
// What the user is told when a browser cannot start.
#pragma once

#include <exception>
#include <functional>

#include <QString>

class QWidget;

namespace start_failure {

struct Notice {
    bool cancelled = false;  // the text is a log line, not a box
    QString text;
};

// "您没有安装Google浏览器或者版本低于86" unless the browser is there and only its driver failed:
// then a box naming the browser, the failure, the remedy and where the reason is written.
// A cancelled fetch gives a log line.
Notice noticeFor(std::exception_ptr failure);

// The failure's notice told: a log line through `log`, or the error box over `parent`.
void tell(std::exception_ptr failure, QWidget* parent,
          const std::function<void(const QString&)>& log);

// The browser found, as the boxes name it: "Chromium浏览器" for Chromium, else "Google浏览器".
QString shownBrowser(const QString& product);

}  // namespace start_failure
