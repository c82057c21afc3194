// SPDX-License-Identifier: GPL-3.0-or-later
// Why no driver can be given: the words for the cause line, the kind for the user's box.
#pragma once

#include <stdexcept>
#include <utility>

#include <QString>

namespace driver_install {

class DriverInstallError : public std::runtime_error {
public:
    enum class Cause {
        NoBrowser,        // no Chrome found, or its version cannot be read
        OldBrowser,       // Chrome older than 86: no driver is published for it
        ReleaseNotFound,  // none could be looked up (offline, not published)
        DownloadFailed,   // its zip could not be downloaded
        DriverUnusable,   // the download is not a driver of the browser's version
        CacheUnusable,    // no usable folder to keep fetched drivers in
        Cancelled,        // by the user, or by the program's end
    };

    // `message`: the cause line's words, also what(); `browser`: its version, or empty;
    // `folder`: where a driver placed by hand would be found; `product`: the browser's,
    // "Google Chrome" or "Chromium", or empty.
    DriverInstallError(Cause cause, const QString& message, QString browser = {},
                       QString folder = {}, QString product = {})
        : std::runtime_error(message.toStdString()),
          cause_(cause),
          message_(message),
          browser_(std::move(browser)),
          folder_(std::move(folder)),
          product_(std::move(product))
    {
    }

    Cause cause() const { return cause_; }
    const QString& message() const { return message_; }
    const QString& browser() const { return browser_; }
    const QString& folder() const { return folder_; }
    const QString& product() const { return product_; }

private:
    Cause cause_;
    QString message_;
    QString browser_;
    QString folder_;
    QString product_;
};

}  // namespace driver_install
