#include "webdriver/session.h"

#include <atomic>
#include <cctype>
#include <mutex>
#include <utility>

#include <QDir>
#include <QFileInfo>

#include "platform/platform.h"
#include "webdriver/driver_process.h"
#include "webdriver/http_connection.h"

namespace webdriver {

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";
constexpr std::chrono::milliseconds kDefaultPageLoadTimeout = 300s;  // until Set Timeouts
// The driver holds every command behind a page that is still loading, up to the page-load
// timeout in force; a call gets that long and a margin for the command itself.
constexpr auto kCommandMargin = 30s;
// The browser starts inside New Session, which takes long on a slow machine with many windows.
constexpr auto kNewSessionBound = 300s;
constexpr auto kDeleteSessionBound = 10s;
// The driver runs one command of a session at a time, so Delete Session waits behind a call
// still in flight, which may be a page load of many minutes: give it little time then.
constexpr auto kDeleteSessionBehindCallBound = 1s;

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

// Where the driver put the browser's private profile, or "" when it does not say.
std::string profileDirectoryOf(const Json& created)
{
    const auto capabilities = created.find("capabilities");
    if (capabilities == created.end() || !capabilities->is_object())
        return {};
    const auto chrome = capabilities->find("chrome");
    if (chrome == capabilities->end() || !chrome->is_object())
        return {};
    const auto directory = chrome->find("userDataDir");
    return directory != chrome->end() && directory->is_string() ? directory->get<std::string>()
                                                                 : std::string();
}

// A profile left behind by a browser that had to be ended by force holds the account's login;
// only a directory directly inside the temporary directory is taken for one.
void removeLeftoverProfile(const std::string& directory)
{
    if (directory.empty())
        return;
    const QFileInfo profile(QString::fromStdString(directory));
    if (!profile.isAbsolute() || !profile.isDir() || profile.isSymLink())
        return;
    if (QFileInfo(profile.absolutePath()).canonicalFilePath()
        != QFileInfo(QDir::tempPath()).canonicalFilePath())
        return;
    QDir(profile.absoluteFilePath()).removeRecursively();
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
    // Set by a call that was still in flight when the session was quit: the driver may still be
    // busy with it.
    std::atomic<bool> callCutShort{false};
    std::atomic<long long> pageLoadTimeoutMs{kDefaultPageLoadTimeout.count()};
    HttpConnection connection;
    std::string sessionPath;  // "/session/{id}"
    std::string profileDirectory;
    std::mutex quitMutex;
    bool quitDone = false;

    explicit State(std::unique_ptr<DriverProcess> startedDriver)
        : driver(std::move(startedDriver)), connection(driver->port(), &quitting)
    {
    }

    Json command(Method method, const std::string& path, const Json& body,
                 std::chrono::milliseconds bound)
    {
        // Counted before the quit flag is read, so that quit() either sees this call or the
        // call sees the flag.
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

    // False when the driver did not answer in time: it is stuck, and is stopped without asking.
    bool deleteSession()
    {
        const bool driverBusy = callsInFlight.load() > 0 || callCutShort.load();
        const auto bound = driverBusy ? kDeleteSessionBehindCallBound : kDeleteSessionBound;
        try {
            HttpConnection(driver->port()).call(Method::Delete, sessionPath, {}, bound);
        } catch (const WebDriverError& error) {
            // An error answer means the session is gone already; stopping the driver follows.
            return error.code() != WebDriverError::kTransportFailure;
        }
        return true;
    }
};

std::unique_ptr<Session> Session::start()
{
    auto state = std::make_unique<State>(DriverProcess::start());
    try {
        const Json created =
            state->connection.call(Method::Post, "/session", newSessionRequest(), kNewSessionBound);
        const std::string id = stringMember(created, "sessionId", "a session id");
        state->sessionPath = "/session/" + pathSegment(id);
        state->profileDirectory = profileDirectoryOf(created);
    } catch (...) {
        state->driver->stop();
        throw;
    }
    return std::unique_ptr<Session>(new Session(std::move(state)));
}

Session::Session(std::unique_ptr<State> state) : state_(std::move(state)) {}

Session::~Session()
{
    quit();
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
    // First of all, so that a call in flight on another thread gives up at once.
    state_->quitting = true;
    state_->connection.interrupt();
    std::lock_guard<std::mutex> lock(state_->quitMutex);
    if (state_->quitDone)
        return;
    state_->quitDone = true;
    const bool answered = state_->deleteSession();
    state_->driver->stop(answered ? DriverProcess::Stop::Asking : DriverProcess::Stop::AtOnce);
    removeLeftoverProfile(state_->profileDirectory);
}

}  // namespace webdriver
