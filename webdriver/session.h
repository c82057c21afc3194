// SPDX-License-Identifier: GPL-3.0-or-later
// One Chrome browser under WebDriver: its own driver process and session.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "webdriver/webdriver_error.h"

namespace webdriver {

// Calls throw WebDriverError. One thread at a time, but quit() may come from any
// thread: the call in flight and all later ones then fail.
class Session {
public:
    // A new driver and session with an empty private profile. On Linux the driver ends
    // with the calling thread, so that thread must outlive the session.
    static std::unique_ptr<Session> start();

    ~Session();  // quits
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The driver's tree id (process_tree.h).
    std::int64_t driverTreeId() const;

    void navigateTo(const std::string& url);
    void setPageLoadTimeout(std::chrono::milliseconds timeout);
    void deleteAllCookies();
    void addCookie(const nlohmann::ordered_json& cookie);
    nlohmann::ordered_json getAllCookies();
    // The reference of the first element matching the selector.
    std::string findElement(const std::string& cssSelector);
    std::string getElementText(const std::string& element);
    void elementClick(const std::string& element);
    void closeWindow();
    // Closes the browser and stops the driver; quiet when gone. Busy: killed after a second.
    void quit();

    // Quits all at once (nulls skipped), in the given order; takes about the slowest quit.
    static void quitTogether(const std::vector<Session*>& sessions);
    // At the end, after platform::beginProgramEnd() (from which on no session starts): quits
    // every session left, `first` first.
    static void quitEverySession(const std::vector<Session*>& first = {});

    struct State;

private:
    explicit Session(std::shared_ptr<State> state);
    static void quitStatesTogether(const std::vector<std::shared_ptr<State>>& states);
    std::shared_ptr<State> state_;
};

}  // namespace webdriver
