// SPDX-License-Identifier: GPL-3.0-or-later
#include "webdriver/session.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/program_end.h"
#include "platform/system.h"
#include "webdriver/driver_process.h"
#include "webdriver/http_connection.h"

namespace webdriver {

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";
constexpr std::chrono::milliseconds kDefaultPageLoadTimeout = 300s;  // until Set Timeouts
// A loading page may delay a command by the page-load timeout; this comes on top.
constexpr auto kCommandMargin = 30s;
// The browser starts inside New Session: slow on a busy machine.
constexpr auto kNewSessionBound = 300s;
// Past this the browser is killed: closing the window waits for the slowest quit.
constexpr auto kDeleteSessionBound = 1500ms;
// Delete Session queues behind a call in flight, perhaps a long page load.
constexpr auto kDeleteSessionBehindCallBound = 1s;
constexpr auto kShutdownBound = 1s;

Json newSessionRequest()
{
    Json alwaysMatch = Json::object();
    // Chromium refuses to run as root inside its sandbox.
    if (platform::runningAsRoot())
        alwaysMatch["goog:chromeOptions"] = {{"args", Json::array({"--no-sandbox"})}};
    return {{"capabilities", {{"alwaysMatch", alwaysMatch}}}};
}

std::string pathSegment(const std::string& text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 15];
        }
    }
    return encoded;
}

std::string stringMember(const Json& object, const char* key, const char* what)
{
    if (object.is_object()) {
        const auto found = object.find(key);
        if (found != object.end() && found->is_string())
            return found->get<std::string>();
    }
    throw WebDriverError("unknown error", std::string("the driver's answer lacks ") + what);
}

}  // namespace

struct Session::State {
    struct InFlight {
        explicit InFlight(State& state) : state(state) { ++state.callsInFlight; }
        ~InFlight()
        {
            if (state.quitting.load())
                state.callCutShort = true;
            --state.callsInFlight;
        }
        State& state;
    };

    std::unique_ptr<DriverProcess> driver;
    std::atomic<bool> quitting{false};
    std::atomic<int> callsInFlight{0};
    // In flight at the quit: the driver may still be busy with it.
    std::atomic<bool> callCutShort{false};
    std::atomic<long long> pageLoadTimeoutMs{kDefaultPageLoadTimeout.count()};
    HttpConnection connection;
    std::string sessionPath;  // "/session/{id}", set once New Session has answered

    enum class Quit { NotYet, Under, Done };
    std::mutex quitMutex;
    std::condition_variable quitEnded;
    Quit quit = Quit::NotYet;
    // During New Session a quit only cuts it short; the starting thread stops the driver.
    bool starting = true;
    // The session's own connection when no call uses it, else a new one.
    std::unique_ptr<HttpConnection> ownQuitConnection;
    HttpConnection* quitConnection = nullptr;
    bool deleteSent = false;

    explicit State(std::unique_ptr<DriverProcess> startedDriver)
        : driver(std::move(startedDriver)), connection(driver->port(), &quitting)
    {
    }

    Json command(Method method, const std::string& path, const Json& body,
                 std::chrono::milliseconds bound)
    {
        // Counted before the flag is read: the quit sees the call, or the call the flag.
        InFlight call(*this);
        if (quitting.load())
            throw WebDriverError(WebDriverError::kTransportFailure, "the session has been quit");
        return connection.call(method, sessionPath + path, body, bound);
    }

    Json command(Method method, const std::string& path, const Json& body = Json::object())
    {
        return command(method, path, body, commandBound());
    }

    std::chrono::milliseconds commandBound() const
    {
        return std::chrono::milliseconds(pageLoadTimeoutMs.load()) + kCommandMargin;
    }

    // False when another thread quits this session.
    bool beginQuit()
    {
        // First, so that a call in flight gives up at once.
        quitting = true;
        connection.interrupt();
        {
            std::lock_guard<std::mutex> lock(quitMutex);
            if (quit != Quit::NotYet || starting)
                return false;
            quit = Quit::Under;
        }
        const bool driverBusy = callsInFlight.load() > 0 || callCutShort.load();
        try {
            if (driverBusy) {
                ownQuitConnection = std::make_unique<HttpConnection>(driver->port());
                quitConnection = ownQuitConnection.get();
            } else {
                connection.ignoreCancel();
                quitConnection = &connection;
            }
            quitConnection->send(Method::Delete, sessionPath, {},
                                 driverBusy ? kDeleteSessionBehindCallBound : kDeleteSessionBound);
            deleteSent = true;
        } catch (...) {
            // Not sent: the driver is killed.
        }
        return true;
    }

    void finishQuit()
    {
        struct MarkDone {
            State& state;
            ~MarkDone() { state.markQuitDone(); }
        } markDone{*this};
        const bool answered = deleteSent && answeredInTime();
        if (answered) {
            driver->noteTreeMembers();
            try {
                quitConnection->send(Method::Get, "/shutdown", {}, kShutdownBound);
                answeredInTime();
            } catch (const WebDriverError&) {
            }
        }
        // A driver that did not answer is stuck behind a browser call.
        driver->stop(answered ? DriverProcess::Stop::Asked : DriverProcess::Stop::AtOnce);
    }

    // An error answer still means the driver is alive.
    bool answeredInTime()
    {
        try {
            quitConnection->receive();
        } catch (const WebDriverError& error) {
            return error.code() != WebDriverError::kTransportFailure;
        }
        return true;
    }

    // Ready, or the driver stopped and the failure (or the quit) thrown.
    void finishStart(const Json& created, std::exception_ptr failure)
    {
        std::string id;
        if (!failure) {
            try {
                id = stringMember(created, "sessionId", "a session id");
            } catch (...) {
                failure = std::current_exception();
            }
        }
        bool quitMeanwhile = false;
        {
            std::lock_guard<std::mutex> lock(quitMutex);
            starting = false;
            quitMeanwhile = quitting.load();
            if (!failure && !quitMeanwhile) {
                sessionPath = "/session/" + pathSegment(id);
                return;
            }
            quit = Quit::Under;
        }
        driver->stop(quitMeanwhile ? DriverProcess::Stop::AtOnce : DriverProcess::Stop::Asking);
        markQuitDone();
        if (quitMeanwhile)
            throw WebDriverError(WebDriverError::kTransportFailure, "the session has been quit");
        std::rethrow_exception(failure);
    }

    void markQuitDone()
    {
        std::lock_guard<std::mutex> lock(quitMutex);
        quit = Quit::Done;
        quitEnded.notify_all();
    }

    void waitUntilQuit()
    {
        std::unique_lock<std::mutex> lock(quitMutex);
        quitEnded.wait(lock, [this] { return quit == Quit::Done; });
    }
};

namespace {

std::mutex startedMutex;
std::vector<std::weak_ptr<Session::State>> started;

void noteStarted(const std::shared_ptr<Session::State>& state)
{
    std::lock_guard<std::mutex> lock(startedMutex);
    started.erase(std::remove_if(started.begin(), started.end(),
                                 [](const auto& entry) { return entry.expired(); }),
                  started.end());
    started.push_back(state);
}

}  // namespace

std::unique_ptr<Session> Session::start()
{
    if (platform::programEnding())
        throw WebDriverError(WebDriverError::kTransportFailure, "the program is ending");
    auto state = std::make_shared<State>(DriverProcess::start());
    // Noted first, so that quitEverySession() can cut New Session short.
    noteStarted(state);
    if (platform::programEnding())
        state->quitting = true;
    Json created;
    std::exception_ptr failure;
    try {
        if (state->quitting.load())
            throw WebDriverError(WebDriverError::kTransportFailure, "the session has been quit");
        created =
            state->connection.call(Method::Post, "/session", newSessionRequest(), kNewSessionBound);
    } catch (...) {
        failure = std::current_exception();
    }
    state->finishStart(created, failure);
    return std::unique_ptr<Session>(new Session(std::move(state)));
}

Session::Session(std::shared_ptr<State> state) : state_(std::move(state)) {}

Session::~Session()
{
    quit();
}

std::int64_t Session::driverTreeId() const
{
    return state_->driver->treeId();
}

void Session::navigateTo(const std::string& url)
{
    state_->command(Method::Post, "/url", {{"url", url}});
}

void Session::setPageLoadTimeout(std::chrono::milliseconds timeout)
{
    state_->command(Method::Post, "/timeouts", {{"pageLoad", timeout.count()}});
    state_->pageLoadTimeoutMs = timeout.count();
}

void Session::deleteAllCookies()
{
    state_->command(Method::Delete, "/cookie");
}

void Session::addCookie(const nlohmann::ordered_json& cookie)
{
    state_->command(Method::Post, "/cookie", {{"cookie", cookie}});
}

nlohmann::ordered_json Session::getAllCookies()
{
    Json cookies = state_->command(Method::Get, "/cookie");
    if (!cookies.is_array())
        throw WebDriverError("unknown error", "the driver's answer lacks the list of cookies");
    return cookies;
}

std::string Session::findElement(const std::string& cssSelector)
{
    const Json found = state_->command(Method::Post, "/element",
                                       {{"using", "css selector"}, {"value", cssSelector}});
    return stringMember(found, kElementKey, "an element reference");
}

std::string Session::getElementText(const std::string& element)
{
    const Json text = state_->command(Method::Get, "/element/" + pathSegment(element) + "/text");
    if (!text.is_string())
        throw WebDriverError("unknown error", "the driver's answer lacks the element's text");
    return text.get<std::string>();
}

void Session::elementClick(const std::string& element)
{
    state_->command(Method::Post, "/element/" + pathSegment(element) + "/click");
}

void Session::closeWindow()
{
    state_->command(Method::Delete, "/window");
}

void Session::quit()
{
    if (state_->beginQuit())
        state_->finishQuit();
    else
        state_->waitUntilQuit();
}

void Session::quitTogether(const std::vector<Session*>& sessions)
{
    std::vector<std::shared_ptr<State>> states;
    for (Session* session : sessions)
        if (session)
            states.push_back(session->state_);
    quitStatesTogether(states);
}

void Session::quitEverySession(const std::vector<Session*>& first)
{
    std::vector<std::shared_ptr<State>> states;
    for (Session* session : first)
        if (session)
            states.push_back(session->state_);
    {
        std::lock_guard<std::mutex> lock(startedMutex);
        for (const auto& entry : started) {
            auto state = entry.lock();
            if (state && std::find(states.begin(), states.end(), state) == states.end())
                states.push_back(state);
        }
    }
    quitStatesTogether(states);
}

void Session::quitStatesTogether(const std::vector<std::shared_ptr<State>>& states)
{
    std::vector<std::thread> finishing;
    std::vector<State*> quitElsewhere;
    for (const auto& state : states) {
        if (!state->beginQuit()) {
            quitElsewhere.push_back(state.get());
            continue;
        }
        try {
            finishing.emplace_back([state] {
                try {
                    state->finishQuit();
                } catch (...) {
                    // nothing may escape a thread; the platform layer ends what is left
                }
            });
        } catch (const std::system_error&) {
            state->finishQuit();  // no thread to spare: this one waits
        }
    }
    for (std::thread& thread : finishing)
        thread.join();
    for (State* state : quitElsewhere)
        state->waitUntilQuit();
}

}  // namespace webdriver
