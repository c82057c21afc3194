// SPDX-License-Identifier: GPL-3.0-or-later
// Answers past their limits: a driver's answer that never ends fails its command, a driver
// store's JSON answer of 120 MiB is refused, one just within the limit is read keeping only the
// entry asked for; the program's memory stays bounded meanwhile.
#include <algorithm>
#include <atomic>
#include <memory>
#include <fstream>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtTest>

#include "driver_install/driver_sources.h"
#include "tests/support/stand_in_sources.h"
#include "tests/support/test_http_server.h"
#include "tests/support/test_main.h"
#include "webdriver/http_connection.h"
#include "webdriver/webdriver_error.h"

using namespace std::chrono_literals;

namespace {

long memoryFigureKilobytes(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(field.size()));
    return 0;
}

// Answers the first request on 127.0.0.1 with a JSON string that goes on until the client
// hangs up.
class EndlessAnswer {
public:
    EndlessAnswer()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 1);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        serving_ = std::thread([this] { serve(); });
    }
    ~EndlessAnswer()
    {
        ::shutdown(listener_, SHUT_RDWR);
        serving_.join();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }
    long long sent() const { return sent_.load(); }

private:
    void serve()
    {
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0)
            return;
        char request[4096];
        (void)::recv(client, request, sizeof request, 0);
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"value\":\"";
        (void)::send(client, head.data(), head.size(), MSG_NOSIGNAL);
        const std::string chunk(64 * 1024, 'a');
        for (;;) {
            const ssize_t written = ::send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (written <= 0)
                break;
            sent_ += written;
        }
        ::close(client);
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<long long> sent_{0};
    std::thread serving_;
};

// A driver store's answer per build: `entries` builds of no use, then the one asked for.
HttpResponse storeAnswer(std::size_t entries)
{
    HttpResponse response;
    // Not a type the stand-in compresses: brotli would take a minute over it.
    response.contentType = "application/octet-stream";
    auto next = std::make_shared<std::size_t>(0);
    const auto entry = [](std::size_t build, const std::string& version) {
        return "{\"version\":\"" + version + "\",\"revision\":\"1\",\"downloads\":{\"chromedriver\":[{\"platform\":\"linux64\",\"url\":"
                 "\"https://127.0.0.1/"
               + std::to_string(build) + ".zip\"}]}}";
    };
    response.stream = [entries, next, entry](std::size_t) -> std::string {
        if (*next > entries)
            return {};
        std::string piece = *next == 0 ? "{\"builds\":{" : "";
        for (int i = 0; i < 200 && *next < entries; ++i, ++*next) {
            const std::string build = "1.0." + std::to_string(*next);
            piece += "\"" + build + "\":" + entry(*next, build + ".1") + ",";
        }
        if (*next == entries) {
            piece += "\"131.0.6778\":" + entry(*next, "131.0.6778.108") + "}}";
            ++*next;
        }
        return piece;
    };
    return response;
}

// The answer of 120 MiB that goes on past the limit as a single string.
HttpResponse hugeAnswer(std::size_t length)
{
    HttpResponse response;
    response.contentType = "application/octet-stream";
    response.streamLength = length;
    response.stream = [length](std::size_t sent) -> std::string {
        if (sent == 0)
            return "{\"builds\":{\"pad\":\"";
        if (sent >= length)
            return {};
        return std::string(std::min<std::size_t>(64 * 1024, length - sent), 'a');
    };
    return response;
}

}  // namespace

class AnswerLimitTest : public QObject {
    Q_OBJECT

private slots:
    void storeAnswersBounded_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("withLength");
        QTest::addColumn<QString>("failure");  // empty: the entry is found
        QTest::newRow("30 MiB, within the limit") << "many builds" << false << "";
        QTest::newRow("120 MiB with its length") << "huge" << true << "larger than 33554432 bytes";
        QTest::newRow("120 MiB without a length")
            << "huge" << false << "larger than 33554432 bytes";
    }
    void storeAnswersBounded()
    {
        QFETCH(QString, answer);
        QFETCH(bool, withLength);
        QFETCH(QString, failure);
        constexpr std::size_t kHuge = 120 * 1024 * 1024;
        TestHttpServer store;
        store.route("/per-build.json", [answer, withLength](const HttpRequest&) {
            HttpResponse response = answer == "huge" ? hugeAnswer(kHuge) : storeAnswer(200 * 1000);
            if (!withLength)
                response.streamLength = 0;
            return response;
        });
        const long before = memoryFigureKilobytes("VmRSS:");
        std::string failed;
        driver_install::Release release;
        try {
            driver_install::FetchProgress progress;
            release =
                driver_install::findRelease(standInSources(store.url("")),
                                            *driver_install::versionIn("131.0.6778.85"), progress);
        } catch (const std::exception& error) {
            failed = error.what();
        }
        const long peakGrowthMiB = (memoryFigureKilobytes("VmHWM:") - before) / 1024;
        qInfo("peak growth %ld MiB", peakGrowthMiB);
        if (failure.isEmpty()) {
            QVERIFY2(failed.empty(), failed.c_str());
            QCOMPARE(release.driver.text(), QStringLiteral("131.0.6778.108"));
        } else {
            QVERIFY2(QString::fromStdString(failed).contains(failure), failed.c_str());
        }
        // The answer is held up to the limit, in a string that may have doubled once, and
        // nothing of it but the entry asked for is kept while it is read. (AddressSanitizer keeps
        // freed memory aside, so its builds cannot show it.)
#ifndef __SANITIZE_ADDRESS__
        QVERIFY2(peakGrowthMiB < 100, qPrintable(QString::number(peakGrowthMiB)));
#endif
    }

    void endlessAnswerFailsTheCommand()
    {
        EndlessAnswer driver;
        webdriver::HttpConnection connection(driver.port());
        const long before = memoryFigureKilobytes("VmRSS:");
        QString failure;
        try {
            connection.call(webdriver::Method::Get, "/session/1/cookie", {}, 60s);
        } catch (const webdriver::WebDriverError& error) {
            failure = QString::fromStdString(error.code() + ": " + error.what());
        }
        QVERIFY2(failure.startsWith("unknown error: the driver's answer is larger than"),
                 qPrintable(failure));
        QVERIFY(driver.sent() > 16 * 1024 * 1024);
        // The answer is held up to the limit, in a string that may have doubled once past it.
        const long peakGrowthMiB = (memoryFigureKilobytes("VmHWM:") - before) / 1024;
        QVERIFY2(peakGrowthMiB < 100, qPrintable(QString::number(peakGrowthMiB)));
    }
};

ZORVANTI_TEST_MAIN(AnswerLimitTest)
#include "test_answer_limit.moc"
