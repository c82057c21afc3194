#include "driver_install/driver_download.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include <QUrl>

#include "webdriver/webdriver_error.h"

namespace webdriver {

namespace {

constexpr long kConnectBoundSeconds = 20;
// A download that moves less than this many bytes a second for this long is given up.
constexpr long kLowSpeedBytes = 1;
constexpr long kLowSpeedSeconds = 60;
constexpr int kRedirectsAllowed = 5;

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

void initialiseCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

[[noreturn]] void fail(const std::string& url, const std::string& error)
{
    throw WebDriverError(WebDriverError::kDriverStartFailure,
                         "fetch failed: " + url + ": " + error);
}

struct Transfer {
    const std::function<void(const char*, std::size_t)>* sink;
    const DownloadWatch* watch;
    std::int64_t limit;
    CURL* curl;
    std::int64_t received = 0;
    bool overLimit = false;
};

// Only the body of a 200 answer is the file; that of a redirect or an error is not.
bool answering(CURL* curl)
{
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status == 200;
}

std::size_t receive(char* data, std::size_t, std::size_t size, void* context)
{
    auto& transfer = *static_cast<Transfer*>(context);
    transfer.received += static_cast<std::int64_t>(size);
    if (transfer.received > transfer.limit) {
        transfer.overLimit = true;
        return 0;
    }
    if (!answering(transfer.curl))
        return size;
    try {
        (*transfer.sink)(data, size);
    } catch (...) {
        return 0;
    }
    return size;
}

int reportProgress(void* context, curl_off_t total, curl_off_t, curl_off_t, curl_off_t)
{
    auto& transfer = *static_cast<Transfer*>(context);
    const DownloadWatch& watch = *transfer.watch;
    if (watch.cancelled && watch.cancelled->load())
        return 1;
    if (watch.progress && answering(transfer.curl))
        watch.progress(transfer.received, static_cast<std::int64_t>(total));
    return 0;
}

bool offline(CURLcode code)
{
    return code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY
           || code == CURLE_COULDNT_CONNECT;
}

std::string describe(CURLcode code, const char* errorText)
{
    const std::string detail = errorText[0] ? errorText : curl_easy_strerror(code);
    return offline(code) ? "offline or unreachable (" + detail + ")" : detail;
}

void setUp(CURL* curl, const DownloadRules& rules, Transfer& transfer, char* errorText)
{
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, rules.plainHttpAllowed ? "http,https" : "https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);  // each redirect is checked first
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1,localhost");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectBoundSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(rules.sizeLimit));
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Zorvanti");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, receive);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, reportProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
}

bool isRedirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::string urlRefusal(const std::string& url, const DownloadRules& rules)
{
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return "not a valid URL";
    const QString scheme = parsed.scheme();
    if (scheme != QLatin1String("https")
        && !(rules.plainHttpAllowed && scheme == QLatin1String("http")))
        return "not HTTPS";
    if (!parsed.userInfo().isEmpty())
        return "a URL with a user name";
    const std::string host = parsed.host().toStdString();
    if (std::find(rules.hosts.begin(), rules.hosts.end(), host) == rules.hosts.end())
        return "host " + host + " is not a download host of the driver";
    return {};
}

void download(const std::string& url, const DownloadRules& rules,
              const std::function<void(const char*, std::size_t)>& sink, const DownloadWatch& watch)
{
    initialiseCurl();
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle)
        fail(url, "out of memory");
    CURL* curl = handle.get();
    Transfer transfer{&sink, &watch, rules.sizeLimit, curl};
    char errorText[CURL_ERROR_SIZE] = {};
    setUp(curl, rules, transfer, errorText);

    std::string current = url;
    for (int redirects = 0;; ++redirects) {
        const std::string refusal = urlRefusal(current, rules);
        if (!refusal.empty())
            fail(current, refusal);
        curl_easy_setopt(curl, CURLOPT_URL, current.c_str());
        errorText[0] = '\0';
        transfer.received = 0;
        const CURLcode code = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (code == CURLE_ABORTED_BY_CALLBACK && watch.cancelled && watch.cancelled->load())
            throw WebDriverError(WebDriverError::kDriverStartFailure,
                                 "fetch cancelled: " + current);
        if (transfer.overLimit || code == CURLE_FILESIZE_EXCEEDED)
            fail(current, "larger than " + std::to_string(rules.sizeLimit) + " bytes");
        if (code != CURLE_OK)
            fail(current, describe(code, errorText));
        if (isRedirect(status)) {
            char* location = nullptr;
            curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
            if (!location)
                fail(current, "redirect without a location");
            if (redirects >= kRedirectsAllowed)
                fail(current, "too many redirects");
            current = location;
            continue;
        }
        if (status != 200)
            fail(current, "HTTP status " + std::to_string(status));
        return;
    }
}

std::string downloadText(const std::string& url, const DownloadRules& rules,
                         const DownloadWatch& watch)
{
    std::string body;
    download(
        url, rules, [&body](const char* data, std::size_t size) { body.append(data, size); },
        watch);
    return body;
}

}  // namespace webdriver
