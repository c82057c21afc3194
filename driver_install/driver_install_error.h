// The one error type of finding, fetching and caching drivers: why no driver can be given, in
// words for the cause line, and which kind of reason it is, for what the user is told.
#pragma once

#include <stdexcept>
#include <string>

#include <QString>

namespace driver_install {

class DriverInstallError : public std::runtime_error {
public:
    enum class Cause {
        NoBrowser,        // no Chrome found, or its version cannot be read
        OldBrowser,       // Chrome older than 86: no driver is published for it
        ReleaseNotFound,  // no published driver could be looked up (offline, not published)
        DownloadFailed,   // its zip could not be downloaded
        DriverUnusable,   // what was downloaded is not a driver of the browser's version
        CacheUnusable,    // there is no folder to keep fetched drivers in, or it cannot be used
        Cancelled,        // the fetch was cancelled: by the user, or by the program's end
    };

    // `browser`: the browser's version ("131.0.6778.85"), empty when there is none; `folder`:
    // where a driver for it placed by hand would be found, empty when unknown.
    DriverInstallError(Cause cause, const std::string& message, std::string browser = {},
                       QString folder = {})
        : std::runtime_error(message),
          cause_(cause),
          browser_(std::move(browser)),
          folder_(std::move(folder))
    {
    }

    Cause cause() const { return cause_; }
    const std::string& browser() const { return browser_; }
    const QString& folder() const { return folder_; }

private:
    Cause cause_;
    std::string browser_;
    QString folder_;
};

}  // namespace driver_install
