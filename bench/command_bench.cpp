// SPDX-License-Identifier: GPL-3.0-or-later
// Each step of the press cycle and of the close, on Linux or on Windows under Wine. Needs a
// display and chromedriver on PATH.
//
// Usage: command_bench [ITERATIONS [STARTS]]   (defaults 100 and 3)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "platform/timers.h"
#include "tests/support/test_http_server.h"
#include "webdriver/session.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const char* const kPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>bench</title></head>
<body><button id="press" onclick="presses++">Press</button><p id="label">立即购买</p>
<script>let presses = 0;</script></body></html>)html";

double elapsedMs(Clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

double timeMs(const std::function<void()>& step)
{
    const auto started = Clock::now();
    step();
    return elapsedMs(started);
}

void printRow(const char* name, std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    double sum = 0;
    for (double t : times)
        sum += t;
    std::printf("%-28s %9.2f %9.2f %9.2f %9.2f  (%zu)\n", name, times[times.size() / 2],
                sum / double(times.size()), times.front(), times.back(), times.size());
}

std::vector<double> repeat(int times, const std::function<void()>& step)
{
    std::vector<double> measured;
    for (int i = 0; i < times; ++i)
        measured.push_back(timeMs(step));
    return measured;
}

std::unique_ptr<webdriver::Session> openPage(const std::string& url)
{
    auto session = webdriver::Session::start();
    session->navigateTo(url);
    return session;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const int starts = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

    TestHttpServer server;
    server.route("/bench", [](const HttpRequest&) {
        HttpResponse response;
        response.body = kPage;
        return response;
    });
    const std::string url = server.url("/bench");
    std::printf("%-28s %9s %9s %9s %9s  (n)\n", "ms", "median", "mean", "min", "max");
    // The engine's waits, with the system's timers and with fine ones.
    const auto shortWait = [] { std::this_thread::sleep_for(200ms); };
    const auto longWait = [] { std::this_thread::sleep_for(1s); };
    printRow("wait 200 ms, system's timer", repeat(10, shortWait));
    printRow("wait 1 s, system's timer", repeat(3, longWait));
    platform::useFineTimers();
    printRow("wait 200 ms, fine timers", repeat(10, shortWait));
    printRow("wait 1 s, fine timers", repeat(3, longWait));

    std::vector<double> starting, navigating, quitting;
    for (int i = 0; i < starts; ++i) {
        std::unique_ptr<webdriver::Session> session;
        starting.push_back(timeMs([&] { session = webdriver::Session::start(); }));
        navigating.push_back(timeMs([&] { session->navigateTo(url); }));
        quitting.push_back(timeMs([&] { session->quit(); }));
    }
    printRow("session start", starting);
    printRow("navigate", navigating);

    auto session = openPage(url);
    std::string button = session->findElement("#press");
    printRow("Find Element", repeat(iterations, [&] { button = session->findElement("#press"); }));
    printRow("Element Click", repeat(iterations, [&] { session->elementClick(button); }));
    printRow("Find + Click",
             repeat(iterations, [&] { session->elementClick(session->findElement("#press")); }));
    printRow("Get Element Text", repeat(iterations, [&] { session->getElementText(button); }));
    const nlohmann::ordered_json cookie = {{"name", "bench"}, {"value", "1"}, {"path", "/"}};
    printRow("Add Cookie", repeat(iterations, [&] { session->addCookie(cookie); }));
    printRow("press cycle (click + 200 ms)", repeat(std::min(iterations, 20), [&] {
                 session->elementClick(session->findElement("#press"));
                 std::this_thread::sleep_for(200ms);
             }));
    session.reset();

    printRow("quit, one session", quitting);
    std::vector<double> together;
    for (int i = 0; i < starts; ++i) {
        auto first = openPage(url);
        auto second = openPage(url);
        together.push_back(timeMs([&] {
            webdriver::Session::quitTogether({first.get(), second.get()});
        }));
    }
    printRow("quit two together", together);
    return 0;
}
