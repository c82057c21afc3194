// Calls the driver holds for long are waited for, not cut short on our side while the driver
// still works on them: New Session while a slow machine starts the browser, and a command held
// behind a page that is still loading under the page-load timeout in force.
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

struct Outcome {
    std::string failure;  // empty when the call succeeded
    Clock::duration took{};
};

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
            // Once it runs under its name, the driver has taken the hold from its environment.
            QTRY_VERIFY_WITH_TIMEOUT(!ownDescendantsNamed("chromedriver").empty(), 20000);
        }

        Outcome find;
        {
            RecordingDriverOnPath heldFind("POST /element " + QByteArray::number(kHeldMs));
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

        for (const Outcome& outcome : {start, find}) {
            QVERIFY2(outcome.failure.empty(), outcome.failure.c_str());
            QVERIFY(outcome.took >= std::chrono::milliseconds(kHeldMs));
        }
        QTRY_VERIFY_WITH_TIMEOUT(ownDescendantsNamed("chrom").empty(), 20000);
    }
};

ZORVANTI_TEST_MAIN(CallBoundsTest)
#include "test_call_bounds.moc"
