// One Chrome browser under WebDriver automation: its own driver process and its own session.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
    // A quit of every session while New Session is under way makes it fail at once.
    static std::unique_ptr<Session> start();

    ~Session();  // quits
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The id of the driver's process tree (process_tree.h): on Linux the driver's process id.
    std::int64_t driverTreeId() const;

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
    // A session that is busy with a call gets about a second before it is ended without a word.
    void quit();

    // Quits the sessions (null entries aside) together: their Delete Session requests go out in
    // the given order, and the whole takes about as long as the slowest single quit.
    static void quitTogether(const std::vector<Session*>& sessions);
    // For the end of the program: quits together, as above, every session of this process that is
    // not quit yet, `first` in its order and then the others in the order they were started, a
    // session still starting included (its start fails). No session starts any more afterwards.
    static void quitEverySession(const std::vector<Session*>& first = {});

    struct State;  // what one session holds; opaque outside the browser layer

private:
    explicit Session(std::shared_ptr<State> state);
    static void quitStatesTogether(const std::vector<std::shared_ptr<State>>& states);
    std::shared_ptr<State> state_;
};

}  // namespace webdriver
