// SPDX-License-Identifier: GPL-3.0-or-later
#include "webdriver/http_connection.h"

#include <new>

#include <curl/curl.h>

#include "driver_install/curl_library.h"
#include "webdriver/webdriver_error.h"

namespace webdriver {

namespace {

using Json = nlohmann::ordered_json;

constexpr long kConnectBoundMs = 5000;
// The cancel flag is read at least this often, should a wake-up be missed.
constexpr int kLongestWaitMs = 1000;
// Far above any answer the tool asks for; a larger one is not kept.
constexpr std::size_t kLargestAnswer = 16 * 1024 * 1024;

CURL* easy(void* curl)
{
    return static_cast<CURL*>(curl);
}

CURLM* multi(void* curl)
{
    return static_cast<CURLM*>(curl);
}

WebDriverError transportFailure(CURLcode code, const char* detail, std::chrono::milliseconds bound)
{
    switch (code) {
        case CURLE_ABORTED_BY_CALLBACK:
            return WebDriverError(WebDriverError::kTransportFailure, "the session has been quit");
        case CURLE_OPERATION_TIMEDOUT:
            return WebDriverError(
                WebDriverError::kTransportFailure,
                "no answer from the driver within " + std::to_string(bound.count()) + " ms");
        default:
            return WebDriverError(WebDriverError::kTransportFailure,
                                  std::string("cannot reach the driver: ")
                                      + (detail[0] ? detail : curl_easy_strerror(code)));
    }
}

Json valueOf(const std::string& answer, long status)
{
    const Json parsed = Json::parse(answer, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        throw WebDriverError("unknown error", "the driver answered HTTP status "
                                                  + std::to_string(status) + " without JSON");
    }
    const auto value = parsed.find("value");
    if (value != parsed.end() && value->is_object()) {
        const auto error = value->find("error");
        if (error != value->end() && error->is_string()) {
            const auto message = value->find("message");
            throw WebDriverError(error->get<std::string>(),
                                 message != value->end() && message->is_string()
                                     ? message->get<std::string>()
                                     : error->get<std::string>());
        }
    }
    if (status < 200 || status >= 300)
        throw WebDriverError("unknown error",
                             "the driver answered HTTP status " + std::to_string(status));
    return value == parsed.end() ? Json() : *value;
}

}  // namespace

struct HttpConnection::Pending {
    std::string payload;
    std::string answer;
    char errorText[CURL_ERROR_SIZE] = {};
    std::chrono::milliseconds bound{0};
    bool done = false;
    int result = CURLE_OK;
    bool tooLarge = false;
};

namespace {

std::size_t appendToAnswer(char* data, std::size_t size, std::size_t count, void* target)
{
    auto* pending = static_cast<HttpConnection::Pending*>(target);
    const std::size_t length = size * count;
    if (length > kLargestAnswer - pending->answer.size()) {
        pending->tooLarge = true;
        return 0;  // ends the transfer
    }
    pending->answer.append(data, length);
    return length;
}

}  // namespace

HttpConnection::HttpConnection(std::uint16_t port, const std::atomic<bool>* cancelled)
    : curl_(nullptr),
      multi_(nullptr),
      headers_(nullptr),
      baseUrl_("http://127.0.0.1:" + std::to_string(port)),
      cancelled_(cancelled)
{
    driver_install::initialiseCurl();
    CURL* curl = curl_easy_init();
    CURLM* group = curl_multi_init();
    if (!curl || !group) {
        curl_easy_cleanup(curl);
        curl_multi_cleanup(group);
        throw std::bad_alloc();
    }
    curl_ = curl;
    multi_ = group;
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: application/json; charset=utf-8");
    headers = curl_slist_append(headers, "Accept: application/json");
    headers = curl_slist_append(headers, "Expect:");
    headers_ = headers;

    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");  // never through a proxy from the environment
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectBoundMs);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendToAnswer);
}

HttpConnection::~HttpConnection()
{
    if (pending_)
        curl_multi_remove_handle(multi(multi_), easy(curl_));
    curl_multi_cleanup(multi(multi_));
    curl_easy_cleanup(easy(curl_));
    curl_slist_free_all(static_cast<curl_slist*>(headers_));
}

void HttpConnection::interrupt()
{
    curl_multi_wakeup(multi(multi_));
}

Json HttpConnection::call(Method method, const std::string& path, const Json& body,
                          std::chrono::milliseconds bound)
{
    start(method, path, body, bound);
    return receive();
}

void HttpConnection::send(Method method, const std::string& path, const Json& body,
                          std::chrono::milliseconds bound)
{
    start(method, path, body, bound);
    pending_->done = drive(true, pending_->result);
}

void HttpConnection::start(Method method, const std::string& path, const Json& body,
                           std::chrono::milliseconds bound)
{
    auto pending = std::make_unique<Pending>();
    if (method == Method::Post) {
        try {
            pending->payload = body.dump();
        } catch (const nlohmann::json::exception& error) {
            throw WebDriverError("invalid argument", error.what());  // text that is not UTF-8
        }
    }
    if (cancelled_ && cancelled_->load())
        throw WebDriverError(WebDriverError::kTransportFailure, "the session has been quit");
    pending->bound = bound;
    prepare(method, baseUrl_ + path, pending->payload, bound, *pending);
    pending_ = std::move(pending);
    curl_multi_add_handle(multi(multi_), easy(curl_));
}

Json HttpConnection::receive()
{
    if (!pending_)
        throw WebDriverError(WebDriverError::kTransportFailure, "no call under way");
    if (!pending_->done)
        pending_->done = drive(false, pending_->result);
    curl_multi_remove_handle(multi(multi_), easy(curl_));
    curl_easy_setopt(easy(curl_), CURLOPT_ERRORBUFFER, nullptr);
    const std::unique_ptr<Pending> finished = std::move(pending_);
    const auto result = static_cast<CURLcode>(finished->result);
    if (finished->tooLarge)
        throw WebDriverError("unknown error", "the driver's answer is larger than "
                                                  + std::to_string(kLargestAnswer) + " bytes");
    if (result != CURLE_OK)
        throw transportFailure(result, finished->errorText, finished->bound);
    long status = 0;
    curl_easy_getinfo(easy(curl_), CURLINFO_RESPONSE_CODE, &status);
    return valueOf(finished->answer, status);
}

void HttpConnection::prepare(Method method, const std::string& url, const std::string& body,
                             std::chrono::milliseconds bound, Pending& pending)
{
    CURL* curl = easy(curl_);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &pending);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, pending.errorText);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(bound.count()));
    switch (method) {
        case Method::Get:
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
            break;
        case Method::Post:
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(body.size()));
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
            break;
        case Method::Delete:
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
            break;
    }
}

bool HttpConnection::drive(bool untilSent, int& result)
{
    CURLM* group = multi(multi_);
    for (;;) {
        int running = 0;
        if (curl_multi_perform(group, &running) != CURLM_OK) {
            result = CURLE_RECV_ERROR;
            return true;
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(group, &queued)) {
            if (message->msg == CURLMSG_DONE) {
                result = message->data.result;
                return true;
            }
        }
        if (cancelled_ && cancelled_->load()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            return true;
        }
        // The request is written in the same step that has it begin.
        curl_off_t began = 0;
        if (untilSent
            && curl_easy_getinfo(easy(curl_), CURLINFO_PRETRANSFER_TIME_T, &began) == CURLE_OK
            && began > 0)
            return false;
        if (curl_multi_poll(group, nullptr, 0, kLongestWaitMs, nullptr) != CURLM_OK) {
            result = CURLE_RECV_ERROR;
            return true;
        }
    }
}

}  // namespace webdriver
