// SPDX-License-Identifier: GPL-3.0-or-later
// The tests' HTTP/1.1 server on 127.0.0.1, serving on threads of its own so that it answers also
// while the test's GUI thread is blocked starting a browser.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct HttpRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> parameters;  // of the query, decoded; the first of each name
    std::map<std::string, std::string> headers;     // names in lower case
    std::string body;

    // The value of one cookie of the Cookie header, or "" when absent.
    std::string cookie(const std::string& name) const;
    // The decoded value of one query parameter, or "" when absent.
    std::string parameter(const std::string& name) const;
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "text/html; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;  // e.g. {"Set-Cookie", "a=b; Path=/"}
    std::string body;
    // The server keeps the connection open and never answers: a page that never finishes loading.
    bool neverAnswer = false;
    // In place of `body`: given the bytes sent so far, the next piece, "" at the end. Chunked
    // unless `streamLength` gives the length.
    std::function<std::string(std::size_t sent)> stream;
    std::size_t streamLength = 0;
    // `body` breaks off after this many bytes of it: after `cutPause` the connection closes,
    // short of the length announced.
    std::optional<std::size_t> cutAfter;
    std::chrono::milliseconds cutPause{0};
    // `body` stops after this many bytes of it; the connection stays open, silent, until the
    // server stops.
    std::optional<std::size_t> stallAfter;
};

class TestHttpServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    TestHttpServer();   // listens on 127.0.0.1, a free port, at once
    ~TestHttpServer();  // stops serving and closes every connection

    // Exact path match, whatever the method; the handler runs on a thread of the server's.
    // Unknown paths get 404.
    void route(const std::string& path, Handler handler);

    std::uint16_t port() const;
    // "http://127.0.0.1:{port}{path}"
    std::string url(const std::string& path) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};
