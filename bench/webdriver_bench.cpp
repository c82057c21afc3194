// Times the browser layer against Python Selenium on the same chromedriver and the same local
// page: session start, and the commands a purchase worker issues, each beside the raw floor
// (the same request on a bare kept-alive curl handle). Needs DISPLAY.
//
// Usage: webdriver_bench [ITERATIONS [STARTS]]   (defaults 300 and 5)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "tests/support/process_table.h"
#include "tests/support/test_http_server.h"
#include "webdriver/driver_process.h"
#include "webdriver/session.h"

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

const char* const kPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>bench</title></head>
<body><button id="press" onclick="presses++">Press</button><p id="label">立即购买</p>
<script>let presses = 0;</script></body></html>)html";

const std::vector<std::string> kCommands = {"Find Element", "Element Click", "Find + Click",
                                            "Get Element Text", "Add Cookie"};

struct Figures {
    std::vector<double> timesMs;
    double clientCpuMs = -1;   // per command
    double browserCpuMs = -1;  // per command, chromedriver and Chromium together
};

double elapsedMs(Clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * (values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

double clientCpuMs()
{
    return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// CPU time used so far by the processes of one driver's process group (it and its browser).
double groupCpuMs(pid_t group)
{
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    double total = 0;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return -1;
    while (const dirent* entry = ::readdir(proc)) {
        std::ifstream file(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        if (!std::getline(file, line))
            continue;
        const auto afterName = line.rfind(')');
        if (afterName == std::string::npos)
            continue;
        int memberOf = 0;
        unsigned long long user = 0;
        unsigned long long system = 0;
        if (std::sscanf(line.c_str() + afterName + 2,
                        "%*c %*d %d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &memberOf, &user,
                        &system) == 3
            && memberOf == group)
            total += 1000.0 * static_cast<double>(user + system) / tick;
    }
    ::closedir(proc);
    return total;
}

using Command = std::function<void()>;

// Times two ways of issuing the same command in alternation, so that a change of load on the
// machine touches both alike. The browser's CPU is that of `browserGroup`, which serves `first`.
std::pair<Figures, Figures> timeSideBySide(const Command& first, const Command& second,
                                           int iterations, pid_t browserGroup)
{
    first();  // warm-up
    second();
    Figures a;
    Figures b;
    double cpuA = 0;
    double cpuB = 0;
    const double browserBefore = groupCpuMs(browserGroup);
    for (int i = 0; i < iterations; ++i) {
        for (int side = 0; side < 2; ++side) {
            const double cpuBefore = clientCpuMs();
            const auto began = Clock::now();
            (side == 0 ? first : second)();
            (side == 0 ? a : b).timesMs.push_back(elapsedMs(began));
            (side == 0 ? cpuA : cpuB) += clientCpuMs() - cpuBefore;
        }
    }
    a.clientCpuMs = cpuA / iterations;
    b.clientCpuMs = cpuB / iterations;
    a.browserCpuMs = (groupCpuMs(browserGroup) - browserBefore) / iterations;
    return {a, b};
}

Json cookie()
{
    return {{"domain", "127.0.0.1"}, {"name", "bench"}, {"path", "/"}, {"value", "1"}};
}

std::map<std::string, Figures> timeSessionStarts(int starts)
{
    std::map<std::string, Figures> results;
    for (int i = 0; i < starts; ++i) {
        const auto began = Clock::now();
        auto session = webdriver::Session::start();
        results["session start"].timesMs.push_back(elapsedMs(began));
        const auto quitBegan = Clock::now();
        session->quit();
        results["quit"].timesMs.push_back(elapsedMs(quitBegan));
    }
    return results;
}

// The same requests on a bare curl handle that stays connected: no JSON built or parsed.
class BareClient {
public:
    explicit BareClient(std::uint16_t port) : base_("http://127.0.0.1:" + std::to_string(port))
    {
        curl_ = curl_easy_init();
        headers_ = curl_slist_append(headers_, "Content-Type: application/json");
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
        curl_easy_setopt(curl_, CURLOPT_PROXY, "");
        curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &BareClient::append);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &answer_);
    }
    ~BareClient()
    {
        curl_easy_cleanup(curl_);
        curl_slist_free_all(headers_);
    }

    const std::string& get(const std::string& path) { return send(path, nullptr, nullptr); }
    const std::string& post(const std::string& path, const std::string& body)
    {
        return send(path, nullptr, &body);
    }
    const std::string& remove(const std::string& path) { return send(path, "DELETE", nullptr); }

private:
    static std::size_t append(char* data, std::size_t size, std::size_t count, void* target)
    {
        static_cast<std::string*>(target)->append(data, size * count);
        return size * count;
    }

    const std::string& send(const std::string& path, const char* method, const std::string* body)
    {
        answer_.clear();
        const std::string url = base_ + path;
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        if (body) {
            curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body->data());
            curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
        } else {
            curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
        }
        curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, method);
        curl_easy_perform(curl_);
        return answer_;
    }

    CURL* curl_ = nullptr;
    curl_slist* headers_ = nullptr;
    std::string base_;
    std::string answer_;
};

std::string elementIn(const std::string& answer)
{
    return Json::parse(answer)["value"]["element-6066-11e4-a52e-4f735466cecf"].get<std::string>();
}

// A session driven with bare requests, on a driver of its own.
class BareSession {
public:
    explicit BareSession(const std::string& url)
        : driver_(webdriver::DriverProcess::start()), client_(driver_->port())
    {
        Json alwaysMatch = Json::object();
        if (platform::runningAsRoot())
            alwaysMatch["goog:chromeOptions"] = {{"args", Json::array({"--no-sandbox"})}};
        const Json request = {{"capabilities", {{"alwaysMatch", alwaysMatch}}}};
        const Json created = Json::parse(client_.post("/session", request.dump()));
        session_ = "/session/" + created["value"]["sessionId"].get<std::string>();
        client_.post(session_ + "/url", Json{{"url", url}}.dump());
    }
    ~BareSession() { client_.remove(session_); }

    const std::string& path() const { return session_; }
    BareClient& client() { return client_; }

private:
    std::unique_ptr<webdriver::DriverProcess> driver_;
    BareClient client_;
    std::string session_;
};

struct SideBySide {
    std::map<std::string, Figures> ours;
    std::map<std::string, Figures> floor;
};

SideBySide timeOwnClientAndFloor(const std::string& url, int iterations)
{
    auto session = webdriver::Session::start();
    const pid_t ownDriver = ownDescendantsNamed("chromedriver").front().pid;
    session->navigateTo(url);
    const std::string button = session->findElement("#press");
    const std::string label = session->findElement("#label");
    const std::map<std::string, Command> ours = {
        {"Find Element", [&] { session->findElement("#press"); }},
        {"Element Click", [&] { session->elementClick(button); }},
        {"Find + Click", [&] { session->elementClick(session->findElement("#press")); }},
        {"Get Element Text", [&] { session->getElementText(label); }},
        {"Add Cookie", [&] { session->addCookie(cookie()); }},
    };

    BareSession bare(url);
    BareClient& client = bare.client();
    const std::string& id = bare.path();
    const std::string find = Json{{"using", "css selector"}, {"value", "#press"}}.dump();
    const std::string findLabel = Json{{"using", "css selector"}, {"value", "#label"}}.dump();
    const std::string click = id + "/element/" + elementIn(client.post(id + "/element", find))
                              + "/click";
    const std::string text = id + "/element/"
                             + elementIn(client.post(id + "/element", findLabel)) + "/text";
    const std::string addCookie = Json{{"cookie", cookie()}}.dump();
    const std::map<std::string, Command> floor = {
        {"Find Element", [&] { client.post(id + "/element", find); }},
        {"Element Click", [&] { client.post(click, "{}"); }},
        {"Find + Click",
         [&] {
             const std::string found = elementIn(client.post(id + "/element", find));
             client.post(id + "/element/" + found + "/click", "{}");
         }},
        {"Get Element Text", [&] { client.get(text); }},
        {"Add Cookie", [&] { client.post(id + "/cookie", addCookie); }},
    };

    SideBySide results;
    for (const auto& name : kCommands) {
        auto [own, bareFigures] =
            timeSideBySide(ours.at(name), floor.at(name), iterations, ownDriver);
        results.ours[name] = own;
        results.floor[name] = bareFigures;
    }
    session->quit();
    return results;
}

std::map<std::string, Figures> timeSelenium(const std::string& url, int iterations, int starts)
{
    QProcess python;
    python.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(SELENIUM_BENCH_SCRIPT),
                  QStandardPaths::findExecutable(QStringLiteral("chromedriver")),
                  QString::fromStdString(url), QString::number(iterations),
                  QString::number(starts)});
    std::map<std::string, Figures> results;
    if (!python.waitForFinished(-1) || python.exitCode() != 0) {
        std::fprintf(stderr, "selenium_bench.py failed (exit code %d)\n", python.exitCode());
        return results;
    }
    const Json figures = Json::parse(python.readAllStandardOutput().toStdString());
    for (const auto& [name, entry] : figures.items()) {
        Figures& target = results[name];
        target.timesMs = entry["times_ms"].get<std::vector<double>>();
        if (entry.contains("cpu_ms_per_command"))
            target.clientCpuMs = entry["cpu_ms_per_command"].get<double>();
    }
    return results;
}

void printRow(const std::string& name, const Figures& ours, const Figures* selenium,
              const Figures* floor)
{
    const double median = percentile(ours.timesMs, 0.5);
    std::printf("%-17s %8.3f %8.3f", name.c_str(), median, percentile(ours.timesMs, 0.95));
    if (selenium && !selenium->timesMs.empty()) {
        const double theirs = percentile(selenium->timesMs, 0.5);
        std::printf(" %9.3f %8.3f %7.2f", theirs, percentile(selenium->timesMs, 0.95),
                    median / theirs);
    } else {
        std::printf(" %9s %8s %7s", "-", "-", "-");
    }
    if (floor) {
        const double floorMedian = percentile(floor->timesMs, 0.5);
        std::printf(" %8.3f %+9.3f", floorMedian, median - floorMedian);
    } else {
        std::printf(" %8s %9s", "-", "-");
    }
    if (ours.clientCpuMs >= 0) {
        std::printf(" %8.3f %8.3f %8.3f", ours.clientCpuMs,
                    selenium ? selenium->clientCpuMs : -1.0, ours.browserCpuMs);
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    const int starts = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "webdriver_bench needs DISPLAY\n");
        return 2;
    }

    TestHttpServer server;
    server.route("/bench", [](const HttpRequest&) {
        HttpResponse response;
        response.body = kPage;
        return response;
    });
    const std::string url = server.url("/bench");

    std::printf("%d iterations per command, %d session starts; times in ms\n", iterations,
                starts);
    const auto starting = timeSessionStarts(starts);
    const auto [ours, floor] = timeOwnClientAndFloor(url, iterations);
    const auto selenium = timeSelenium(url, iterations, starts);

    std::printf("\n%-17s %8s %8s %9s %8s %7s %8s %9s %8s %8s %8s\n", "", "ours", "ours",
                "selenium", "selenium", "ratio", "floor", "ours -", "ours", "selenium",
                "browser");
    std::printf("%-17s %8s %8s %9s %8s %7s %8s %9s %8s %8s %8s\n", "", "median", "p95", "median",
                "p95", "median", "median", "floor", "CPU/cmd", "CPU/cmd", "CPU/cmd");
    const auto seleniumOf = [&](const std::string& name) {
        const auto found = selenium.find(name);
        return found == selenium.end() ? nullptr : &found->second;
    };
    printRow("session start", starting.at("session start"), seleniumOf("session start"), nullptr);
    for (const auto& name : kCommands)
        printRow(name, ours.at(name), seleniumOf(name), &floor.at(name));
    printRow("quit", starting.at("quit"), nullptr, nullptr);
    return 0;
}
