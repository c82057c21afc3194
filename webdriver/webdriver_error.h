// SPDX-License-Identifier: GPL-3.0-or-later
// The one error type of the browser layer.
#pragma once

#include <stdexcept>
#include <string>

namespace webdriver {

class WebDriverError : public std::runtime_error {
public:
    // Below the protocol: the driver gone, the connection lost, or a call past its bound.
    static constexpr const char* kTransportFailure = "transport failure";
    // A driver that cannot be found or started, or never gets ready.
    static constexpr const char* kDriverStartFailure = "driver start failure";

    WebDriverError(std::string code, const std::string& message)
        : std::runtime_error(message), code_(std::move(code))
    {
    }

    // A WebDriver code such as "no such element", or one of the above.
    const std::string& code() const { return code_; }

private:
    std::string code_;
};

}  // namespace webdriver
