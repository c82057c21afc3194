// SPDX-License-Identifier: GPL-3.0-or-later
// A chromedriver for PATH in front of the real one: forwards every request unchanged and records
// it, so a test can read the conversation back.
//
// Environment:
//   ZORVANTI_REAL_DRIVER    the real driver (default /usr/bin/chromedriver)
//   ZORVANTI_DRIVER_RECORD  file that gets two JSON lines per request: on arrival
//                           {"driver", "request", "at_ns", "method", "path", "body"}, before the
//                           answer {"driver", "request", "answered_ns", "status"}; monotonic times.
//   ZORVANTI_DRIVER_DELAY   "METHOD PATH-ENDING MS;...": matching requests wait that long before
//                           they are forwarded; "{session}" matches "/session/{id}" alone
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

struct Delay {
    std::string method;
    std::string pathEnding;
    int milliseconds = 0;
};

std::string environment(const char* name, const char* fallback = "")
{
    const char* value = std::getenv(name);
    return value ? value : fallback;
}

std::vector<Delay> delaysFromEnvironment()
{
    std::vector<Delay> delays;
    std::stringstream all(environment("ZORVANTI_DRIVER_DELAY"));
    for (std::string item; std::getline(all, item, ';');) {
        std::stringstream fields(item);
        Delay delay;
        if (fields >> delay.method >> delay.pathEnding >> delay.milliseconds)
            delays.push_back(delay);
    }
    return delays;
}

bool endsWith(const std::string& text, const std::string& ending)
{
    return text.size() >= ending.size()
           && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

bool pathMatches(const std::string& path, const std::string& ending)
{
    if (ending == "{session}") {
        const std::string prefix = "/session/";
        return path.rfind(prefix, 0) == 0 && path.size() > prefix.size()
               && path.find('/', prefix.size()) == std::string::npos;
    }
    return endsWith(path, ending);
}

template <typename Message>
std::string headerOr(const Message& message, const char* name, const char* fallback)
{
    return message.has_header(name) ? message.get_header_value(name) : fallback;
}

long long monotonicNanoseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

int freeLoopbackPort()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(probe);
    return port;
}

// The real driver, a child of this process that ends when this process does.
pid_t startRealDriver(const std::string& program, int port, const std::vector<std::string>& extra)
{
    std::vector<std::string> arguments{program, "--port=" + std::to_string(port)};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    return child;
}

bool waitUntilReady(httplib::Client& client, pid_t driver)
{
    for (int attempt = 0; attempt < 2000; ++attempt) {
        if (::waitpid(driver, nullptr, WNOHANG) == driver)
            return false;
        if (auto answer = client.Get("/status"); answer && answer->status == 200)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class Recorder {
public:
    explicit Recorder(const std::string& path)
        : descriptor_(path.empty()
                          ? -1
                          : ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600))
    {
    }

    // Returns the request's number, which its answer is recorded under.
    long long arrived(const httplib::Request& request)
    {
        Json body = nullptr;
        if (!request.body.empty())
            body = Json::parse(request.body, nullptr, false);
        const long long number = ++requests_;
        write({{"driver", ::getpid()},
               {"request", number},
               {"at_ns", monotonicNanoseconds()},
               {"method", request.method},
               {"path", request.path},
               {"body", body}});
        return number;
    }

    void answered(long long number, int status)
    {
        write({{"driver", ::getpid()},
               {"request", number},
               {"answered_ns", monotonicNanoseconds()},
               {"status", status}});
    }

private:
    void write(const Json& line)
    {
        if (descriptor_ < 0)
            return;
        const std::string text = line.dump() + "\n";
        // One write per line, so that the lines of several drivers never mix.
        if (::write(descriptor_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            std::perror("recording_driver: write");
    }

    int descriptor_;
    std::atomic<long long> requests_{0};
};

}  // namespace

int main(int argc, char** argv)
{
    // Asked which version it is, it is the real driver.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        const std::string real = environment("ZORVANTI_REAL_DRIVER", "/usr/bin/chromedriver");
        ::execl(real.c_str(), real.c_str(), "--version", static_cast<char*>(nullptr));
        return 127;
    }
    int port = -1;
    std::vector<std::string> extra;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--port=", 7) == 0)
            port = std::atoi(argv[i] + 7);
        else
            extra.emplace_back(argv[i]);
    }
    const int realPort = freeLoopbackPort();
    if (port <= 0 || realPort <= 0) {
        std::fprintf(stderr, "recording_driver: needs --port=N and a free port\n");
        return 2;
    }

    // Signals are taken by one thread of their own, which ends the real driver with this one.
    sigset_t ending;
    sigemptyset(&ending);
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&ending, signal);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);

    const pid_t driver = startRealDriver(
        environment("ZORVANTI_REAL_DRIVER", "/usr/bin/chromedriver"), realPort, extra);
    httplib::Client probe("127.0.0.1", realPort);
    if (driver <= 0 || !waitUntilReady(probe, driver)) {
        std::fprintf(stderr, "recording_driver: the real driver did not get ready\n");
        ::kill(driver, SIGKILL);
        return 1;
    }

    Recorder recorder(environment("ZORVANTI_DRIVER_RECORD"));
    const std::vector<Delay> delays = delaysFromEnvironment();
    httplib::Server server;
    server.set_keep_alive_max_count(1000000);
    server.set_keep_alive_timeout(3600);
    server.set_tcp_nodelay(true);  // the answer's head and body without a delayed-ACK wait between
    static std::atomic<int> forwarding{0};
    const auto forward = [&](const httplib::Request& request, httplib::Response& response) {
        ++forwarding;
        struct Done {
            ~Done() { --forwarding; }
        } done;
        const long long number = recorder.arrived(request);
        for (const Delay& delay : delays)
            if (delay.method == request.method && pathMatches(request.path, delay.pathEnding))
                std::this_thread::sleep_for(std::chrono::milliseconds(delay.milliseconds));
        httplib::Client client("127.0.0.1", realPort);
        client.set_tcp_nodelay(true);
        client.set_read_timeout(std::chrono::hours(24));
        client.set_write_timeout(std::chrono::hours(24));
        const std::string type = headerOr(request, "Content-Type", "application/json");
        httplib::Result answer = request.method == "POST"
                                     ? client.Post(request.path, request.body, type)
                                 : request.method == "DELETE" ? client.Delete(request.path)
                                                              : client.Get(request.path);
        const int status = answer ? answer->status : 0;
        recorder.answered(number, status);
        if (!answer) {
            response.status = 502;
            return;
        }
        response.status = answer->status;
        response.set_content(answer->body, headerOr(*answer, "Content-Type", "application/json"));
    };
    server.Get(".*", forward);
    server.Post(".*", forward);
    server.Delete(".*", forward);

    // Ends with the real driver, once no request waits on it any more: the server's
    // kept-alive connections would hold it up.
    static std::atomic<bool> driverReaped{false};
    std::thread([driver] {
        ::waitpid(driver, nullptr, 0);
        driverReaped = true;
        while (forwarding > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::_exit(0);
    }).detach();
    std::thread([&server, &ending, driver] {
        int signal = 0;
        sigwait(&ending, &signal);
        if (!driverReaped)
            ::kill(driver, SIGTERM);
        server.stop();
    }).detach();

    if (!server.listen("127.0.0.1", port)) {
        ::kill(driver, SIGKILL);
        return 1;
    }
    // Ended by the real driver's end or a signal; a driver still there ends with this process.
    ::_exit(0);
}
