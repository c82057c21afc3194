// One kept-alive HTTP connection to a WebDriver server on 127.0.0.1, speaking JSON.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace webdriver {

enum class Method { Get, Post, Delete };

// Used by one thread at a time. Every call has a time bound; a call that runs past it, or that
// cannot reach the server, fails with the transport failure.
class HttpConnection {
public:
    struct Pending;  // the call under way
    // When `cancelled` is given, a call in progress fails with the transport failure once it is
    // true and interrupt() is called, and later calls fail at once.
    explicit HttpConnection(std::uint16_t port, const std::atomic<bool>* cancelled = nullptr);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // Makes a call in progress notice the cancel flag at once. May be called from any thread.
    void interrupt();

    // Sends one request (the body only with POST) and returns the "value" member of the answer.
    // An answer carrying a WebDriver error throws it with its code and message; one larger than
    // 16 MiB fails the call, and is not kept.
    nlohmann::ordered_json call(Method method, const std::string& path,
                                const nlohmann::ordered_json& body,
                                std::chrono::milliseconds bound);

    // The same call in two halves, which may run on different threads one after the other:
    // send() returns once the request has gone out (or the call has failed), receive() waits for
    // the answer and returns or throws what call() would. Nothing else runs in between.
    void send(Method method, const std::string& path, const nlohmann::ordered_json& body,
              std::chrono::milliseconds bound);
    nlohmann::ordered_json receive();

    // Stops looking at the cancel flag: the connection's owner makes its last calls.
    void ignoreCancel() { cancelled_ = nullptr; }

private:
    void start(Method method, const std::string& path, const nlohmann::ordered_json& body,
               std::chrono::milliseconds bound);
    void prepare(Method method, const std::string& url, const std::string& body,
                 std::chrono::milliseconds bound, Pending& pending);
    // Drives the transfer until it is done, or with `untilSent` until the request has gone out;
    // returns whether it is done, and its CURLcode in `result`.
    bool drive(bool untilSent, int& result);

    std::unique_ptr<Pending> pending_;

    // One easy handle, driven through a multi handle of its own, which keeps the connection
    // alive between calls and can be woken from another thread.
    void* curl_;     // CURL*
    void* multi_;    // CURLM*
    void* headers_;  // curl_slist*
    std::string baseUrl_;
    const std::atomic<bool>* cancelled_;
};

}  // namespace webdriver
