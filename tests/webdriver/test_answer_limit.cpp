// A driver whose answer never ends: the command fails once the answer passes the limit, and the
// program's memory stays bounded meanwhile.
#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtTest>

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

}  // namespace

class AnswerLimitTest : public QObject {
    Q_OBJECT

private slots:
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
