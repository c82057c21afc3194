// The one error type of the browser layer.
#pragma once

#include <stdexcept>
#include <string>

namespace webdriver {

class WebDriverError : public std::runtime_error {
public:
    // Code given to failures below the protocol: the driver is gone, the connection was refused
    // or dropped, or a call ran past its time bound.
    static constexpr const char* kTransportFailure = "transport failure";
    // Code given to a driver process that cannot be found or started, or never becomes ready.
    static constexpr const char* kDriverStartFailure = "driver start failure";

    WebDriverError(std::string code, const std::string& message)
        : std::runtime_error(message), code_(std::move(code))
    {
    }

    // The WebDriver error code, such as "no such element", or one of the codes above.
    const std::string& code() const { return code_; }

private:
    std::string code_;
};

}  // namespace webdriver
