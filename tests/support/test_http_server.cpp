// SPDX-License-Identifier: GPL-3.0-or-later
// The tests' HTTP server: cpp-httplib with one thread per connection and exact-path routes.
#include "tests/support/test_http_server.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <httplib.h>

namespace {

// A connection in use is kept for any number of requests; an idle one closes after a second,
// since the server can stop only once its idle connections are closed.
constexpr time_t kKeepAliveSeconds = 1;
constexpr std::size_t kRequestsPerConnection = 1000000;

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

HttpResponse plainResponse(int status, const std::string& body)
{
    HttpResponse response;
    response.status = status;
    response.contentType = "text/plain; charset=utf-8";
    response.body = body;
    return response;
}

HttpRequest requestOf(const httplib::Request& from)
{
    HttpRequest request;
    request.method = from.method;
    request.path = from.path;
    for (const auto& [name, value] : from.params)
        request.parameters.emplace(name, value);
    for (const auto& [name, value] : from.headers) {
        auto& slot = request.headers[toLower(name)];
        slot = slot.empty() ? value : slot + (toLower(name) == "cookie" ? "; " : ", ") + value;
    }
    request.body = from.body;
    return request;
}

// Answers held back wait here until the server stops.
class Silence {
public:
    void waitForStop()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        stopping_.wait(lock, [this] { return stopped_; });
    }
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        stopping_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable stopping_;
    bool stopped_ = false;
};

// The body as far as it goes, then the connection cut or left silent.
void fillBrokenOff(httplib::Response& to, const HttpResponse& from, Silence& silence)
{
    constexpr std::size_t kPieceBytes = 64 * 1024;
    const auto body = std::make_shared<const std::string>(from.body);
    const bool stalls = !from.cutAfter;
    const std::size_t end = std::min(stalls ? *from.stallAfter : *from.cutAfter, body->size());
    to.set_content_provider(body->size(), from.contentType,
                            [body, end, stalls, pause = from.cutPause, &silence](
                                std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                if (offset < end)
                                    return sink.write(
                                        body->data() + offset,
                                        std::min({end - offset, length, kPieceBytes}));
                                if (stalls)
                                    silence.waitForStop();
                                else
                                    std::this_thread::sleep_for(pause);
                                return false;  // closes the connection
                            });
}

void fill(httplib::Response& to, const HttpResponse& from, Silence& silence)
{
    to.status = from.status;
    for (const auto& [name, value] : from.headers)
        to.set_header(name.c_str(), value);
    if (from.cutAfter || from.stallAfter) {
        fillBrokenOff(to, from, silence);
    } else if (from.stream && from.streamLength > 0) {
        to.set_content_provider(
            from.streamLength, from.contentType,
            [stream = from.stream](std::size_t sent, std::size_t, httplib::DataSink& sink) {
                const std::string piece = stream(sent);
                return !piece.empty() && sink.write(piece.data(), piece.size());
            });
    } else if (from.stream) {
        to.set_chunked_content_provider(
            from.contentType, [stream = from.stream](std::size_t sent, httplib::DataSink& sink) {
                const std::string piece = stream(sent);
                if (piece.empty()) {
                    sink.done();
                    return true;
                }
                return sink.write(piece.data(), piece.size());
            });
    } else if (from.contentType.empty())
        to.body = from.body;
    else
        to.set_content(from.body, from.contentType.c_str());
}

// Every connection gets a thread of its own, so that the connections browsers keep open never
// hold up a new one; finished threads are joined as new ones start and at shutdown.
class ThreadPerConnection : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> task) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        joinFinished();
        auto& worker = workers_.emplace_back();
        worker.thread = std::thread([task = std::move(task), done = &worker.done] {
            task();
            done->store(true);
        });
    }

    void shutdown() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& worker : workers_)
            worker.thread.join();
        workers_.clear();
    }

private:
    struct Worker {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void joinFinished()
    {
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (it->done.load()) {
                it->thread.join();
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex mutex_;
    std::list<Worker> workers_;
};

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
    const auto found = parameters.find(name);
    return found == parameters.end() ? std::string() : found->second;
}

struct TestHttpServer::State {
    httplib::Server server;
    std::thread listener;
    int port = 0;

    std::mutex routesMutex;
    std::map<std::string, Handler> routes;

    // Requests left without an answer, and bodies that stall, wait here until the server stops.
    Silence silence;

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

    void serve(const httplib::Request& from, httplib::Response& to)
    {
        HttpResponse response = answer(requestOf(from));
        if (response.neverAnswer) {
            silence.waitForStop();
            response = plainResponse(503, "server stopped");
        }
        fill(to, response, silence);
    }

    void stop()
    {
        silence.stop();
        server.stop();
        if (listener.joinable())
            listener.join();
    }
};

TestHttpServer::TestHttpServer() : state_(std::make_unique<State>())
{
    httplib::Server& server = state_->server;
    server.new_task_queue = [] { return new ThreadPerConnection; };
    server.set_keep_alive_timeout(kKeepAliveSeconds);
    server.set_keep_alive_max_count(kRequestsPerConnection);
    // A press is one small request and answer: no waiting for more bytes to fill a packet.
    server.set_tcp_nodelay(true);
    const auto serve = [state = state_.get()](const httplib::Request& from, httplib::Response& to) {
        state->serve(from, to);
    };
    const std::string anyPath = ".*";
    server.Get(anyPath, serve);
    server.Post(anyPath, serve);
    server.Put(anyPath, serve);
    server.Patch(anyPath, serve);
    server.Delete(anyPath, serve);
    server.Options(anyPath, serve);

    state_->port = server.bind_to_any_port("127.0.0.1");
    if (state_->port <= 0)
        throw std::runtime_error("test HTTP server: cannot listen on 127.0.0.1");
    // A listener that ends on its own leaves every later connection refused: it says so.
    state_->listener = std::thread([&server, port = state_->port] {
        if (!server.listen_after_bind())
            std::fprintf(stderr, "test HTTP server: 127.0.0.1:%d stopped taking connections\n",
                         port);
    });
    // A server stopped before it runs would never see the stop.
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestHttpServer::~TestHttpServer()
{
    state_->stop();
}

void TestHttpServer::route(const std::string& path, Handler handler)
{
    std::lock_guard<std::mutex> lock(state_->routesMutex);
    state_->routes[path] = std::move(handler);
}

std::uint16_t TestHttpServer::port() const
{
    return static_cast<std::uint16_t>(state_->port);
}

std::string TestHttpServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port()) + path;
}
