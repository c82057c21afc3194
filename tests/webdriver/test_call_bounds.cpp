// SPDX-License-Identifier: GPL-3.0-or-later
// Long driver calls (New Session on a slow machine, a command behind a loading page) are waited
// for up to the page-load timeout and a margin; a quit does not wait long for a stuck driver.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <QtTest>

#include "tests/support/driver_record.h"
#include "tests/support/process_table.h"
#include "tests/support/test_http_server.h"
#include "tests/support/test_main.h"
#include "webdriver/session.h"

using webdriver::Session;
using webdriver::WebDriverError;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Longer than any fixed bound a call had before.
constexpr int kHeldMs = 65000;
// A page-load timeout of a second: a command's bound is then that and the 30 s margin.
constexpr auto kShortPageLoadTimeout = 1s;
constexpr auto kShortCommandBound = 31s;

struct Outcome {
    std::string failure;  // empty when the call succeeded
    Clock::duration took{};
};

// A chromedriver of this test serves a port: the driver of a session, not a --version run.
bool drivingDriverRuns()
{
    for (const auto& driver : ownDescendantsNamed("chromedriver"))
        if (commandLineOf(driver.pid).find("--port=") != std::string::npos)
            return true;
    return false;
}

}  // namespace

class CallBoundsTest : public QObject {
    Q_OBJECT

    TestHttpServer server_;

private slots:
    void initTestCase()
    {
        server_.route("/page", [](const HttpRequest&) {
            HttpResponse response;
            response.body = "<!doctype html><title>page</title><p id=\"greeting\">hello</p>";
            return response;
        });
    }

    // Both held at once, so that the test takes the hold once.
    void heldCallsAreWaitedFor()
    {
        Outcome start;
        std::thread starting;
        {
            RecordingDriverOnPath heldNewSession("POST /session " + QByteArray::number(kHeldMs));
            // The driver's own thread must outlive it: it starts, uses and quits it.
            starting = std::thread([this, &start] {
                const auto began = Clock::now();
                try {
                    auto session = Session::start();
                    start.took = Clock::now() - began;
                    session->navigateTo(server_.url("/page"));
                    session->quit();
                } catch (const WebDriverError& error) {
                    start.took = Clock::now() - began;
                    start.failure = error.what();
                }
            });
            // Once it serves a port under its name, the driver has taken the hold from its
            // environment (a run that only asks its version comes and goes before).
            QTRY_VERIFY_WITH_TIMEOUT(drivingDriverRuns(), 20000);
        }

        Outcome find;
        Outcome boundedFind;
        std::thread bounded;
        {
            RecordingDriverOnPath heldFind("POST /element " + QByteArray::number(kHeldMs));
            bounded = std::thread([this, &boundedFind] {
                try {
                    auto session = Session::start();
                    session->navigateTo(server_.url("/page"));
                    session->setPageLoadTimeout(kShortPageLoadTimeout);
                    const auto began = Clock::now();
                    try {
                        session->findElement("#greeting");
                    } catch (const WebDriverError& error) {
                        boundedFind.failure = error.what();
                    }
                    boundedFind.took = Clock::now() - began;
                    session->quit();
                } catch (const WebDriverError& error) {
                    boundedFind.failure = std::string("set-up: ") + error.what();
                }
            });
            try {
                auto session = Session::start();
                session->navigateTo(server_.url("/page"));
                session->setPageLoadTimeout(5000s);
                const auto began = Clock::now();
                if (session->findElement("#greeting").empty())
                    find.failure = "no element reference";
                find.took = Clock::now() - began;
            } catch (const WebDriverError& error) {
                find.failure = error.what();
            }
        }
        starting.join();
        bounded.join();

        for (const Outcome& outcome : {start, find}) {
            QVERIFY2(outcome.failure.empty(), outcome.failure.c_str());
            QVERIFY(outcome.took >= std::chrono::milliseconds(kHeldMs));
        }
        QCOMPARE(QString::fromStdString(boundedFind.failure),
                 QStringLiteral("no answer from the driver within %1 ms")
                     .arg(std::chrono::milliseconds(kShortCommandBound).count()));
        QVERIFY(boundedFind.took >= kShortCommandBound);
        QVERIFY(boundedFind.took < std::chrono::milliseconds(kHeldMs));
        QTRY_VERIFY_WITH_TIMEOUT(ownDescendantsNamed("chrom").empty(), 20000);
    }

    // An idle session whose driver never answers Delete Session: the quit gives up after a short
    // while and ends the driver, far sooner than the held answer would come.
    void quitOfAnIdleSessionIsShort()
    {
        RecordingDriverOnPath heldDelete("DELETE {session} " + QByteArray::number(kHeldMs));
        auto session = Session::start();
        session->navigateTo(server_.url("/page"));
        const auto began = Clock::now();
        session->quit();
        const auto took = Clock::now() - began;
        qInfo("quit took %lld ms",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        QVERIFY(took < 5s);
        QTRY_VERIFY_WITH_TIMEOUT(ownDescendantsNamed("chrom").empty(), 20000);
    }
};

ZORVANTI_TEST_MAIN(CallBoundsTest)
#include "test_call_bounds.moc"
