// SPDX-License-Identifier: GPL-3.0-or-later
// The tests' HTTP server, spoken to over plain sockets: routing, bodies, keep-alive,
// silent connections and request decoding, as the tests' pages rely on them.
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include <QTcpSocket>
#include <QtTest>

#include "tests/support/test_http_server.h"
#include "tests/support/test_main.h"

namespace {

// One client connection that reads whole responses (head and Content-Length body) off the socket.
class Client {
public:
    explicit Client(std::uint16_t port) { socket.connectToHost(QHostAddress::LocalHost, port); }

    bool connected() { return socket.waitForConnected(5000); }

    std::string nextResponse()
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 5000) {
            const int length = completeResponseLength();
            if (length > 0) {
                const std::string whole = pending_.left(length).toStdString();
                pending_.remove(0, length);
                return whole;
            }
            if (!socket.waitForReadyRead(50) && socket.state() != QAbstractSocket::ConnectedState)
                break;
            pending_ += socket.readAll();
        }
        return pending_.toStdString();
    }

    QTcpSocket socket;

private:
    int completeResponseLength() const
    {
        const int headEnd = pending_.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return 0;
        const QByteArray head = pending_.left(headEnd).toLower();
        const int at = head.indexOf("content-length:");
        const int bodyLength =
            at < 0 ? 0 : head.mid(at + 15, head.indexOf("\r\n", at) - at - 15).trimmed().toInt();
        const int total = headEnd + 4 + bodyLength;
        return pending_.size() >= total ? total : 0;
    }

    QByteArray pending_;
};

std::string bodyOf(const std::string& response)
{
    const auto headEnd = response.find("\r\n\r\n");
    return headEnd == std::string::npos ? std::string() : response.substr(headEnd + 4);
}

// The response's head in lower case: header names and these values are not case-sensitive.
QByteArray headOf(const std::string& response)
{
    return QByteArray::fromStdString(response.substr(0, response.find("\r\n\r\n"))).toLower();
}

std::string statusLineOf(const std::string& response)
{
    return response.substr(0, response.find("\r\n"));
}

}  // namespace

class TestHttpServerTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        server_ = std::make_unique<TestHttpServer>();
        server_->route("/echo", [](const HttpRequest& request) {
            HttpResponse response;
            response.contentType = "text/plain";
            response.body = request.method + "|" + request.path + "|" + request.parameter("q") + "|"
                            + request.cookie("sid") + "|" + request.body;
            response.headers.push_back({"Set-Cookie", "seen=1; Path=/"});
            return response;
        });
        server_->route("/hang", [](const HttpRequest&) {
            HttpResponse response;
            response.neverAnswer = true;
            return response;
        });
        server_->route("/throws", [](const HttpRequest&) -> HttpResponse {
            throw std::runtime_error("broken handler");
        });
        for (const char* path : {"/cut", "/stall"}) {
            server_->route(path, [path](const HttpRequest&) {
                HttpResponse response;
                response.contentType = "application/zip";
                response.body = std::string(100, 'z');
                if (std::string(path) == "/cut") {
                    response.cutAfter = 30;
                    response.cutPause = std::chrono::milliseconds(50);
                } else {
                    response.stallAfter = 30;
                }
                return response;
            });
        }
    }
    void cleanup() { server_.reset(); }

    void answersRequests_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QString>("statusLine");
        QTest::addColumn<QString>("body");

        QTest::newRow("get with decoded parameter and cookie") << QByteArray(
            "GET /echo?x=1&q=a%20b+c%21 HTTP/1.1\r\nHost: h\r\n"
            "Cookie: other=2; sid=abc\r\n\r\n") << "HTTP/1.1 200 OK"
                                                               << "GET|/echo|a b c!|abc|";
        QTest::newRow("post body read by length")
            << QByteArray("POST /echo HTTP/1.1\r\nContent-Length: 11\r\n\r\nhello world")
            << "HTTP/1.1 200 OK"
            << "POST|/echo|||hello world";
        QTest::newRow("unknown path")
            << QByteArray("GET /nothing HTTP/1.1\r\n\r\n") << "HTTP/1.1 404 Not Found"
            << "not found: /nothing";
        QTest::newRow("failing handler")
            << QByteArray("GET /throws HTTP/1.1\r\n\r\n") << "HTTP/1.1 500 Internal Server Error"
            << "handler failed: broken handler";
        QTest::newRow("malformed request line")
            << QByteArray("nonsense\r\n\r\n") << "HTTP/1.1 400 Bad Request"
            << "";
    }
    void answersRequests()
    {
        QFETCH(QByteArray, request);
        QFETCH(QString, statusLine);
        QFETCH(QString, body);
        Client client(server_->port());
        QVERIFY(client.connected());
        // Sent in two pieces, so that a request split across reads is put together.
        client.socket.write(request.left(request.size() / 2));
        QVERIFY(client.socket.waitForBytesWritten(5000));
        QTest::qWait(20);
        client.socket.write(request.mid(request.size() / 2));
        const std::string response = client.nextResponse();
        QCOMPARE(QString::fromStdString(statusLineOf(response)), statusLine);
        QCOMPARE(QString::fromStdString(bodyOf(response)), body);
    }

    // Browsers and curl send a request on a kept connection once the answer before it has come.
    void keepsConnectionAlive()
    {
        Client client(server_->port());
        QVERIFY(client.connected());
        client.socket.write("GET /echo?q=1 HTTP/1.1\r\n\r\n");
        const std::string first = client.nextResponse();
        QVERIFY(!headOf(first).contains("connection: close"));
        QVERIFY(first.find("Set-Cookie: seen=1; Path=/") != std::string::npos);
        QCOMPARE(QString::fromStdString(bodyOf(first)), QString("GET|/echo|1||"));
        client.socket.write("GET /echo?q=2 HTTP/1.1\r\n\r\n");
        QCOMPARE(QString::fromStdString(bodyOf(client.nextResponse())), QString("GET|/echo|2||"));
        QCOMPARE(client.socket.state(), QAbstractSocket::ConnectedState);

        client.socket.write("GET /echo?q=3 HTTP/1.1\r\nConnection: close\r\n\r\n");
        const std::string last = client.nextResponse();
        QVERIFY(headOf(last).contains("connection: close"));
        QCOMPARE(QString::fromStdString(bodyOf(last)), QString("GET|/echo|3||"));
        QTRY_COMPARE(client.socket.state(), QAbstractSocket::UnconnectedState);
    }

    void answersContinueBeforeAnnouncedBody()
    {
        Client client(server_->port());
        QVERIFY(client.connected());
        client.socket.write(
            "POST /echo HTTP/1.1\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
        QTRY_VERIFY(client.socket.bytesAvailable() > 0);
        QCOMPARE(client.socket.readAll(), QByteArray("HTTP/1.1 100 Continue\r\n\r\n"));
        client.socket.write("body");
        const std::string response = client.nextResponse();
        QCOMPARE(QString::fromStdString(bodyOf(response)), QString("POST|/echo|||body"));
    }

    void neverAnsweringPageLeavesOtherConnectionsServed()
    {
        Client silent(server_->port());
        QVERIFY(silent.connected());
        silent.socket.write("GET /hang HTTP/1.1\r\n\r\n");
        QVERIFY(silent.socket.waitForBytesWritten(5000));

        Client other(server_->port());
        QVERIFY(other.connected());
        other.socket.write("GET /echo?q=ok HTTP/1.1\r\n\r\n");
        QCOMPARE(QString::fromStdString(bodyOf(other.nextResponse())), QString("GET|/echo|ok||"));

        QVERIFY(!silent.socket.waitForReadyRead(300));
        QCOMPARE(silent.socket.state(), QAbstractSocket::ConnectedState);

        // Destroying the server closes the silent connection too.
        server_.reset();
        QTRY_COMPARE(silent.socket.state(), QAbstractSocket::UnconnectedState);
    }

    // The length announced is the whole body's; what comes is the part before the break.
    void bodyBreaksOffAsAsked_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("closes");
        QTest::newRow("cut") << QByteArray("/cut") << true;
        QTest::newRow("stalled") << QByteArray("/stall") << false;
    }
    void bodyBreaksOffAsAsked()
    {
        QFETCH(QByteArray, path);
        QFETCH(bool, closes);
        Client client(server_->port());
        QVERIFY(client.connected());
        client.socket.write("GET " + path + " HTTP/1.1\r\n\r\n");
        QByteArray received;
        const auto bodyReceived = [&] {
            received += client.socket.readAll();
            const int headEnd = received.indexOf("\r\n\r\n");
            return headEnd < 0 ? 0 : received.size() - headEnd - 4;
        };
        QTRY_COMPARE(bodyReceived(), 30);
        QVERIFY(received.toLower().contains("content-length: 100\r\n"));
        QCOMPARE(received.mid(received.indexOf("\r\n\r\n") + 4), QByteArray(30, 'z'));
        if (closes) {
            QTRY_COMPARE(client.socket.state(), QAbstractSocket::UnconnectedState);
            QCOMPARE(bodyReceived(), 30);
            return;
        }
        // A bounded wait that shows nothing more comes while the connection stays open.
        QVERIFY(!client.socket.waitForReadyRead(300));
        QCOMPARE(client.socket.state(), QAbstractSocket::ConnectedState);
        server_.reset();
        QTRY_COMPARE(client.socket.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(bodyReceived(), 30);
    }

private:
    std::unique_ptr<TestHttpServer> server_;
};

ZORVANTI_TEST_MAIN(TestHttpServerTest)
#include "test_test_http_server.moc"
