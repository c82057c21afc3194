// SPDX-License-Identifier: GPL-3.0-or-later
// Times the browser layer against Python Selenium on the same chromedriver and the same local
// page: session start, and the commands a purchase worker issues, each beside the raw floor
// (the same request on a bare kept-alive curl handle). Needs DISPLAY.
//
// Usage: webdriver_bench [ITERATIONS [STARTS]]   (defaults 300 and 5)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <limits>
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

#include "platform/system.h"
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

constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

struct Figures {
    std::vector<double> timesMs;
    double clientCpuMs = kNone;   // per command
    double browserCpuMs = kNone;  // per command, chromedriver and Chromium together
};

double elapsedMs(Clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return kNone;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * (values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

double clientCpuMs()
{
    return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// CPU time so far of a driver and its browser: its tree, on Linux a process group.
double groupCpuMs(pid_t group)
{
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    double total = 0;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return kNone;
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
                        &system)
                == 3
            && memberOf == group)
            total += 1000.0 * static_cast<double>(user + system) / tick;
    }
    ::closedir(proc);
    return total;
}

using Command = std::function<void()>;

// Ways of issuing the same command, taking turns so a change of load touches all alike. The
// browser's CPU is that of `browserGroup`, which serves the first way.
std::vector<Figures> timeInTurn(const std::vector<Command>& ways, int iterations,
                                pid_t browserGroup)
{
    for (const auto& way : ways)
        way();  // warm-up
    std::vector<Figures> figures(ways.size());
    std::vector<double> cpu(ways.size(), 0.0);
    const double browserBefore = groupCpuMs(browserGroup);
    for (int i = 0; i < iterations; ++i) {
        for (std::size_t way = 0; way < ways.size(); ++way) {
            const double cpuBefore = clientCpuMs();
            const auto began = Clock::now();
            ways[way]();
            figures[way].timesMs.push_back(elapsedMs(began));
            cpu[way] += clientCpuMs() - cpuBefore;
        }
    }
    for (std::size_t way = 0; way < ways.size(); ++way)
        figures[way].clientCpuMs = cpu[way] / iterations;
    figures[0].browserCpuMs = (groupCpuMs(browserGroup) - browserBefore) / iterations;
    return figures;
}

Json cookie()
{
    return {{"domain", "127.0.0.1"}, {"name", "bench"}, {"path", "/"}, {"value", "1"}};
}

// Each session is started, loads the page, and is quit, as the Selenium script does it.
std::map<std::string, Figures> timeSessionStartsAndQuits(const std::string& url, int starts)
{
    std::map<std::string, Figures> results;
    for (int i = 0; i < starts; ++i) {
        const auto began = Clock::now();
        auto session = webdriver::Session::start();
        results["session start"].timesMs.push_back(elapsedMs(began));
        session->navigateTo(url);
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

struct OwnFigures {
    std::map<std::string, Figures> alone;   // with its browser the only one running
    std::map<std::string, Figures> paired;  // taking turns with the floor on a second browser
    std::map<std::string, Figures> floor;
};

OwnFigures timeOwnClientAndFloor(const std::string& url, int iterations)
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
    OwnFigures results;
    for (const auto& name : kCommands)
        results.alone[name] = timeInTurn({ours.at(name)}, iterations, ownDriver).front();

    BareSession bare(url);
    BareClient& client = bare.client();
    const std::string& id = bare.path();
    const std::string find = Json{{"using", "css selector"}, {"value", "#press"}}.dump();
    const std::string findLabel = Json{{"using", "css selector"}, {"value", "#label"}}.dump();
    const std::string click =
        id + "/element/" + elementIn(client.post(id + "/element", find)) + "/click";
    const std::string text =
        id + "/element/" + elementIn(client.post(id + "/element", findLabel)) + "/text";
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

    for (const auto& name : kCommands) {
        const auto figures = timeInTurn({ours.at(name), floor.at(name)}, iterations, ownDriver);
        results.paired[name] = figures[0];
        results.floor[name] = figures[1];
    }
    session->quit();
    return results;
}

std::map<std::string, Figures> timeSelenium(const std::string& url, int iterations, int starts)
{
    QProcess python;
    python.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    python.start(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral(SELENIUM_BENCH_SCRIPT),
         QStandardPaths::findExecutable(QStringLiteral("chromedriver")),
         QString::fromStdString(url), QString::number(iterations), QString::number(starts)});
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

std::string column(double value, const char* format = "%9.3f")
{
    if (std::isnan(value))
        return "        -";
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

const Figures* find(const std::map<std::string, Figures>& figures, const std::string& name)
{
    const auto found = figures.find(name);
    return found == figures.end() || found->second.timesMs.empty() ? nullptr : &found->second;
}

void printHeader()
{
    std::printf("\n%-17s%9s%9s%9s%9s%9s%9s%9s%9s%9s%9s%9s\n", "", "ours", "ours", "Selenium",
                "Selenium", "ratio", "ours*", "floor*", "ours* -", "ours", "Selenium", "browser");
    std::printf("%-17s%9s%9s%9s%9s%9s%9s%9s%9s%9s%9s%9s\n", "", "median", "p95", "median", "p95",
                "median", "median", "median", "floor*", "CPU/cmd", "CPU/cmd", "CPU/cmd");
}

void printRow(const std::string& name, const Figures* ours, const Figures* selenium,
              const Figures* paired = nullptr, const Figures* floor = nullptr)
{
    const double median = percentile(ours->timesMs, 0.5);
    const double theirs = selenium ? percentile(selenium->timesMs, 0.5) : kNone;
    const double pairedMedian = paired ? percentile(paired->timesMs, 0.5) : kNone;
    const double floorMedian = floor ? percentile(floor->timesMs, 0.5) : kNone;
    std::printf("%-17s%s%s%s%s%s%s%s%s%s%s%s\n", name.c_str(), column(median).c_str(),
                column(percentile(ours->timesMs, 0.95)).c_str(), column(theirs).c_str(),
                column(selenium ? percentile(selenium->timesMs, 0.95) : kNone).c_str(),
                column(median / theirs, "%9.2f").c_str(), column(pairedMedian).c_str(),
                column(floorMedian).c_str(), column(pairedMedian - floorMedian, "%+9.3f").c_str(),
                column(ours->clientCpuMs).c_str(),
                column(selenium ? selenium->clientCpuMs : kNone).c_str(),
                column(ours->browserCpuMs).c_str());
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

    std::printf("%d iterations per command, %d session starts; times in ms\n", iterations, starts);
    const auto starting = timeSessionStartsAndQuits(url, starts);
    const auto own = timeOwnClientAndFloor(url, iterations);
    const auto selenium = timeSelenium(url, iterations, starts);

    printHeader();
    printRow("session start", find(starting, "session start"), find(selenium, "session start"));
    for (const auto& name : kCommands) {
        printRow(name, find(own.alone, name), find(selenium, name), find(own.paired, name),
                 find(own.floor, name));
    }
    printRow("quit", find(starting, "quit"), find(selenium, "quit"));
    std::printf(
        "\n* ours and the floor taking turns, each on a browser of its own; "
        "CPU in ms per command, the browser's being chromedriver and Chromium's\n");
    return 0;
}
