// One Chrome browser under WebDriver automation: its own driver process and its own session.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "webdriver/webdriver_error.h"

namespace webdriver {

// Every call may throw WebDriverError, and is given as long as the driver may hold it: the
// page-load timeout in force and a margin. A session is operated by one thread at a time, except
// that quit() may be called from any thread while another call is in flight: that call then fails
// with the transport failure, and every later call fails at once the same way.
class Session {
public:
    // Starts a driver process and a new session with an empty, private browser profile. The
    // calling thread must outlive the session: the driver process ends when that thread ends.
    static std::unique_ptr<Session> start();

    ~Session();  // quits
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void navigateTo(const std::string& url);
    void setPageLoadTimeout(std::chrono::milliseconds timeout);
    void deleteAllCookies();
    void addCookie(const nlohmann::ordered_json& cookie);
    nlohmann::ordered_json getAllCookies();
    // Returns the element reference of the first element matching the CSS selector.
    std::string findElement(const std::string& cssSelector);
    std::string getElementText(const std::string& element);
    void elementClick(const std::string& element);
    void closeWindow();
    // Deletes the session, which closes its browser, then stops the driver process, so that
    // nothing started for this session stays running. Quiet when the session is already dead.
    void quit();

private:
    struct State;
    explicit Session(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace webdriver
