// The tests' HTTP server: a QTcpServer living on a QThread of its own, one parser per connection.
#include "tests/support/test_http_server.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace {

constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
constexpr std::size_t kMaxBodyBytes = 64 * 1024 * 1024;

std::string toLower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes %XX escapes and, as forms encode spaces, '+'.
std::string percentDecode(const std::string& text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            decoded += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0
                   && hexValue(text[i + 2]) >= 0) {
            decoded += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

const char* reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    default: return "Status";
    }
}

struct ParsedHead {
    HttpRequest request;
    std::string version;
    std::size_t contentLength = 0;
};

// Parses the request line and the headers (the text before the blank line).
std::optional<ParsedHead> parseHead(const std::string& head)
{
    ParsedHead parsed;
    std::size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const auto firstSpace = requestLine.find(' ');
    const auto secondSpace = requestLine.find(' ', firstSpace + 1);
    if (firstSpace == std::string::npos || secondSpace == std::string::npos)
        return std::nullopt;
    parsed.request.method = requestLine.substr(0, firstSpace);
    const std::string target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    parsed.version = requestLine.substr(secondSpace + 1);
    if (parsed.version.rfind("HTTP/", 0) != 0)
        return std::nullopt;
    const auto question = target.find('?');
    parsed.request.path = target.substr(0, question);
    if (question != std::string::npos)
        parsed.request.query = target.substr(question + 1);

    while (lineEnd != std::string::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line = lineEnd == std::string::npos ? head.substr(start)
                                                              : head.substr(start, lineEnd - start);
        if (line.empty())
            continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            return std::nullopt;
        const std::string name = toLower(trim(line.substr(0, colon)));
        const std::string value = trim(line.substr(colon + 1));
        auto& slot = parsed.request.headers[name];
        slot = slot.empty() ? value : slot + (name == "cookie" ? "; " : ", ") + value;
    }

    const auto length = parsed.request.headers.find("content-length");
    if (length != parsed.request.headers.end()) {
        const std::string& digits = length->second;
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos
            || digits.size() > 12)
            return std::nullopt;
        parsed.contentLength = std::stoull(digits);
    }
    return parsed;
}

bool wantsKeepAlive(const ParsedHead& head)
{
    const auto found = head.request.headers.find("connection");
    const std::string connection =
        found == head.request.headers.end() ? std::string() : toLower(found->second);
    if (head.version == "HTTP/1.0")
        return connection.find("keep-alive") != std::string::npos;
    return connection.find("close") == std::string::npos;
}

QByteArray serialize(const HttpResponse& response, bool keepAlive, bool withBody)
{
    std::string text = "HTTP/1.1 " + std::to_string(response.status) + " "
                       + reasonPhrase(response.status) + "\r\n";
    if (!response.contentType.empty())
        text += "Content-Type: " + response.contentType + "\r\n";
    text += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    text += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    for (const auto& [name, value] : response.headers)
        text += name + ": " + value + "\r\n";
    text += "\r\n";
    if (withBody)
        text += response.body;
    return QByteArray(text.data(), static_cast<int>(text.size()));
}

HttpResponse plainResponse(int status, const std::string& body)
{
    HttpResponse response;
    response.status = status;
    response.contentType = "text/plain; charset=utf-8";
    response.body = body;
    return response;
}

}  // namespace

std::string HttpRequest::cookie(const std::string& name) const
{
    const auto header = headers.find("cookie");
    if (header == headers.end())
        return {};
    const std::string& text = header->second;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find(';', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string pair = trim(text.substr(start, end - start));
        const auto equals = pair.find('=');
        if (equals != std::string::npos && trim(pair.substr(0, equals)) == name)
            return trim(pair.substr(equals + 1));
        start = end + 1;
    }
    return {};
}

std::string HttpRequest::parameter(const std::string& name) const
{
    std::size_t start = 0;
    while (start <= query.size()) {
        auto end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        const std::string pair = query.substr(start, end - start);
        const auto equals = pair.find('=');
        const std::string key = percentDecode(pair.substr(0, equals));
        if (key == name)
            return equals == std::string::npos ? std::string()
                                               : percentDecode(pair.substr(equals + 1));
        start = end + 1;
    }
    return {};
}

struct TestHttpServer::State {
    std::mutex routesMutex;
    std::map<std::string, Handler> routes;

    std::mutex startMutex;
    std::condition_variable started;
    bool ready = false;
    bool listening = false;
    std::uint16_t port = 0;

    QThread* thread = nullptr;

    HttpResponse answer(const HttpRequest& request)
    {
        Handler handler;
        {
            std::lock_guard<std::mutex> lock(routesMutex);
            const auto found = routes.find(request.path);
            if (found != routes.end())
                handler = found->second;
        }
        if (!handler)
            return plainResponse(404, "not found: " + request.path);
        try {
            return handler(request);
        } catch (const std::exception& error) {
            return plainResponse(500, std::string("handler failed: ") + error.what());
        } catch (...) {
            return plainResponse(500, "handler failed");
        }
    }

    struct Connection {
        std::string buffer;
        bool silent = false;        // left without an answer: nothing more is read
        bool continueSent = false;  // "100 Continue" already sent for the request in progress
    };

    // Reads requests off one connection as they arrive and answers them in order.
    void serve(QTcpSocket* socket)
    {
        auto connection = std::make_shared<Connection>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, connection] {
            const QByteArray data = socket->readAll();
            if (connection->silent)
                return;
            connection->buffer.append(data.constData(), static_cast<std::size_t>(data.size()));
            answerBufferedRequests(socket, *connection);
        });
    }

    void answerBufferedRequests(QTcpSocket* socket, Connection& connection)
    {
        std::string& buffer = connection.buffer;
        for (;;) {
            const auto headEnd = buffer.find("\r\n\r\n");
            if (headEnd == std::string::npos) {
                if (buffer.size() > kMaxHeaderBytes)
                    refuse(socket, 413, "request head too large");
                return;
            }
            const auto head = parseHead(buffer.substr(0, headEnd));
            if (!head) {
                refuse(socket, 400, "malformed request");
                return;
            }
            if (head->request.headers.count("transfer-encoding")) {
                refuse(socket, 501, "chunked request bodies are not supported");
                return;
            }
            if (head->contentLength > kMaxBodyBytes) {
                refuse(socket, 413, "request body too large");
                return;
            }
            const std::size_t total = headEnd + 4 + head->contentLength;
            if (buffer.size() < total) {
                // Clients that announce a body with "Expect: 100-continue" wait for this.
                if (!connection.continueSent && expectsContinue(*head))
                    socket->write("HTTP/1.1 100 Continue\r\n\r\n");
                connection.continueSent = true;
                return;
            }
            HttpRequest request = head->request;
            request.body = buffer.substr(headEnd + 4, head->contentLength);
            buffer.erase(0, total);
            connection.continueSent = false;

            const HttpResponse response = answer(request);
            if (response.neverAnswer) {
                connection.silent = true;
                buffer.clear();
                return;
            }
            const bool keepAlive = wantsKeepAlive(*head);
            socket->write(serialize(response, keepAlive, request.method != "HEAD"));
            if (!keepAlive) {
                socket->disconnectFromHost();
                return;
            }
        }
    }

    static bool expectsContinue(const ParsedHead& head)
    {
        const auto expect = head.request.headers.find("expect");
        return expect != head.request.headers.end() && toLower(expect->second) == "100-continue";
    }

    static void refuse(QTcpSocket* socket, int status, const std::string& reason)
    {
        socket->write(serialize(plainResponse(status, reason), false, true));
        socket->disconnectFromHost();
    }

    // Called on the server's thread before its event loop runs; reports the outcome to the
    // constructor waiting on the other side.
    bool listen(QTcpServer& server)
    {
        const bool ok = server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this, &server] {
            while (QTcpSocket* socket = server.nextPendingConnection())
                serve(socket);
        });
        {
            std::lock_guard<std::mutex> lock(startMutex);
            listening = ok;
            port = ok ? server.serverPort() : 0;
            ready = true;
        }
        started.notify_all();
        return ok;
    }
};

namespace {

class ServerThread : public QThread {
public:
    explicit ServerThread(std::function<bool(QTcpServer&)> listen) : listen_(std::move(listen)) {}

protected:
    void run() override
    {
        QTcpServer server;
        if (listen_(server))
            exec();
        // The connections are children of the server and close with it.
        server.close();
    }

private:
    std::function<bool(QTcpServer&)> listen_;
};

}  // namespace

TestHttpServer::TestHttpServer() : state_(std::make_unique<State>())
{
    auto* thread = new ServerThread([state = state_.get()](QTcpServer& server) {
        return state->listen(server);
    });
    state_->thread = thread;
    thread->start();
    std::unique_lock<std::mutex> lock(state_->startMutex);
    state_->started.wait(lock, [this] { return state_->ready; });
    if (!state_->listening) {
        lock.unlock();
        thread->wait();
        delete thread;
        state_->thread = nullptr;
        throw std::runtime_error("test HTTP server: cannot listen on 127.0.0.1");
    }
}

TestHttpServer::~TestHttpServer()
{
    if (!state_->thread)
        return;
    state_->thread->quit();
    state_->thread->wait();
    delete state_->thread;
}

void TestHttpServer::route(const std::string& path, Handler handler)
{
    std::lock_guard<std::mutex> lock(state_->routesMutex);
    state_->routes[path] = std::move(handler);
}

std::uint16_t TestHttpServer::port() const
{
    return state_->port;
}

std::string TestHttpServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port()) + path;
}
