// SPDX-License-Identifier: GPL-3.0-or-later
// One kept-alive JSON connection to a WebDriver server on 127.0.0.1.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace webdriver {

enum class Method { Get, Post, Delete };

// One thread at a time. A call past its bound or unable to reach the server fails
// with the transport failure.
class HttpConnection {
public:
    struct Pending;
    // Once `cancelled` is true and interrupt() is called, calls fail with the transport failure.
    explicit HttpConnection(std::uint16_t port, const std::atomic<bool>* cancelled = nullptr);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // Wakes a call in progress to read the cancel flag. Any thread.
    void interrupt();

    // The answer's "value"; a WebDriver error answer is thrown. The body goes with POST only.
    nlohmann::ordered_json call(Method method, const std::string& path,
                                const nlohmann::ordered_json& body,
                                std::chrono::milliseconds bound);

    // call() in two halves, possibly on two threads in turn: send() returns once the request
    // is out, receive() gives what call() would. Nothing else in between.
    void send(Method method, const std::string& path, const nlohmann::ordered_json& body,
              std::chrono::milliseconds bound);
    nlohmann::ordered_json receive();

    // For the owner's last calls: the cancel flag no longer counts.
    void ignoreCancel() { cancelled_ = nullptr; }

private:
    void start(Method method, const std::string& path, const nlohmann::ordered_json& body,
               std::chrono::milliseconds bound);
    void prepare(Method method, const std::string& url, const std::string& body,
                 std::chrono::milliseconds bound, Pending& pending);
    // True when done, the CURLcode in `result`; with `untilSent` stops once sent.
    bool drive(bool untilSent, int& result);

    std::unique_ptr<Pending> pending_;

    // An easy handle in a multi handle of its own, which can be woken from another thread.
    void* curl_;     // CURL*
    void* multi_;    // CURLM*
    void* headers_;  // curl_slist*
    std::string baseUrl_;
    const std::atomic<bool>* cancelled_;
};

}  // namespace webdriver
