// SPDX-License-Identifier: GPL-3.0-or-later
#include "driver_install/driver_download.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include <curl/curl.h>

#include <QUrl>

#include "driver_install/curl_library.h"
#include "driver_install/driver_install_error.h"
#include "driver_install/server_chain.h"
#include "driver_install/system_proxy.h"

namespace driver_install {

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kConnectBoundSeconds = 20;
// Less than this many bytes a second for the rules' stall limit gives a transfer up.
constexpr long kLowSpeedBytes = 1;
constexpr int kRedirectsAllowed = 5;
constexpr auto kCancelLook = std::chrono::milliseconds(200);

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// ASCII letters only, as libcurl compares names.
QString lowerCase(QString text)
{
    for (QChar& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = c.toLower();
    }
    return text;
}

// Without the spaces and tabs around it.
QString withoutBlanks(const QString& text)
{
    int start = 0;
    int end = text.size();
    while (start < end && (text[start] == ' ' || text[start] == '\t'))
        ++start;
    while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return text.mid(start, end - start);
}

QString variable(const QString& name)
{
    return qEnvironmentVariable(name.toLatin1().constData());
}

// As libcurl reads no_proxy: "*", or names and domains separated by commas.
bool exemptFromProxy(const QString& host)
{
    QString list = variable(QStringLiteral("no_proxy"));
    if (list.isEmpty())
        list = variable(QStringLiteral("NO_PROXY"));
    const QString name = lowerCase(host);
    for (const QString& listed : list.split(',')) {
        QString entry = lowerCase(withoutBlanks(listed));
        if (entry == QLatin1String("*"))
            return true;
        if (entry.startsWith('.'))
            entry.remove(0, 1);
        if (!entry.isEmpty()
            && (name == entry
                || (name.size() > entry.size() && name.endsWith(entry)
                    && name[name.size() - entry.size() - 1] == '.')))
            return true;
    }
    return false;
}

// As libcurl picks it, whatever no_proxy says; never HTTP_PROXY, which a web server's CGI may set.
QString proxyVariable(const QString& scheme)
{
    QString proxy = variable(scheme + "_proxy");
    if (proxy.isEmpty() && scheme != QLatin1String("http"))
        proxy = variable(scheme.toUpper() + "_PROXY");
    if (proxy.isEmpty())
        proxy = variable(QStringLiteral("all_proxy"));
    if (proxy.isEmpty())
        proxy = variable(QStringLiteral("ALL_PROXY"));
    return proxy;
}

QString withScheme(const QString& proxy)
{
    return proxy.contains(QLatin1String("://")) ? proxy : "http://" + proxy;
}

QString urlPart(CURLU* url, CURLUPart part)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK)
        return {};
    const QString copy = QString::fromUtf8(text);
    curl_free(text);
    return copy;
}

// The proxy as a cause line may name it: scheme://host:port, read as libcurl reads it, without
// the user name and password it may carry. Empty for none.
QString shownProxy(const QString& proxy)
{
    if (proxy.isEmpty())
        return {};
    const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url
        || curl_url_set(url.get(), CURLUPART_URL, withScheme(proxy).toUtf8().constData(),
                        CURLU_NON_SUPPORT_SCHEME)
               != CURLUE_OK)
        return QStringLiteral("(an address that cannot be read)");
    const QString scheme = lowerCase(urlPart(url.get(), CURLUPART_SCHEME));
    QString port = urlPart(url.get(), CURLUPART_PORT);
    if (port.isEmpty())
        port = scheme == QLatin1String("https") ? QStringLiteral("443")
                                                : QStringLiteral("1080");  // libcurl's for a proxy
    return scheme + "://" + urlPart(url.get(), CURLUPART_HOST) + ":" + port;
}

bool isRedirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool offline(CURLcode code)
{
    return code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY
           || code == CURLE_COULDNT_CONNECT;
}

QString describe(CURLcode code, const char* errorText)
{
    const QString detail = QString::fromUtf8(errorText[0] ? errorText : curl_easy_strerror(code));
    return offline(code) ? "offline or unreachable (" + detail + ")" : detail;
}

class Race;

// One candidate's requests, from its first address through its redirects.
struct Attempt {
    enum class State { Waiting, Running, Failed };

    Race* race = nullptr;
    std::size_t index = 0;
    const Candidate* candidate = nullptr;
    State state = State::Waiting;
    std::unique_ptr<CURL, CurlDeleter> curl;
    QString url;    // being asked now
    QString proxy;  // for the cause line
    int redirects = 0;
    std::int64_t received = 0;  // of the answer under way
    QString failure;            // set by a callback that gave the transfer up
    bool taken = false;         // its answer is the one taken
    bool dropped = false;       // another one's answer was taken
    char errorText[CURL_ERROR_SIZE] = {};
};

class Race {
public:
    Race(const std::vector<Candidate>& candidates, const TransferRules& rules,
         const AnswerSink& sink, DriverInstallError::Cause failure, const DownloadWatch& watch)
        : rules_(rules), sink_(sink), failure_(failure), watch_(watch), multi_(curl_multi_init())
    {
        if (!multi_)
            throw DriverInstallError(failure,
                                     "fetch failed: " + candidates.front().url + ": out of memory");
        for (const Candidate& candidate : candidates) {
            auto& attempt = attempts_.emplace_back(std::make_unique<Attempt>());
            attempt->race = this;
            attempt->index = attempts_.size() - 1;
            attempt->candidate = &candidate;
        }
        for (const QString& entry : rules.connectTo)
            connectTo_.reset(curl_slist_append(connectTo_.release(), entry.toUtf8().constData()));
    }

    ~Race()
    {
        for (auto& attempt : attempts_)
            stop(*attempt);
    }

    TakenAnswer run()
    {
        startNext();
        Clock::time_point nextStart = Clock::now() + rules_.nextSourceAfter;
        for (;;) {
            if (watch_.cancelled && watch_.cancelled->load())
                throw DriverInstallError(DriverInstallError::Cause::Cancelled,
                                         "fetch cancelled: " + urlUnderWay());
            int running = 0;
            curl_multi_perform(multi_.get(), &running);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
                if (message->msg != CURLMSG_DONE)
                    continue;
                Attempt* attempt = nullptr;
                curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &attempt);
                if (ended(*attempt, message->data.result))
                    return {attempt->index, attempt->url};
            }
            dropOthers();
            Clock::duration wait = kCancelLook;
            if (taken_ == kNone) {
                const Clock::time_point now = Clock::now();
                if ((!anyRunning() || now >= nextStart) && startNext())
                    nextStart = now + rules_.nextSourceAfter;
                else if (!anyRunning())
                    fail();
                // With none left to start, only the cancel's look bounds the wait.
                if (anyWaiting())
                    wait = std::min<Clock::duration>(wait, nextStart - now);
            }
            poll(wait);
        }
    }

    // Whether the transfer goes on.
    bool headersEnded(Attempt& attempt)
    {
        long status = 0;
        curl_easy_getinfo(attempt.curl.get(), CURLINFO_RESPONSE_CODE, &status);
        if (status >= 100 && status < 200)
            return true;
        if (attempt.url.startsWith(QLatin1String("https:"))
            && !serverChainTrusted(attempt.curl.get(), QUrl(attempt.url).host(), attempt.failure))
            return false;
        if (isRedirect(status))
            return true;
        if (status != 200) {
            attempt.failure = "HTTP status " + QString::number(status);
            return false;
        }
        if (taken_ != kNone) {
            attempt.dropped = true;
            return false;
        }
        taken_ = attempt.index;
        attempt.taken = true;
        curl_off_t total = -1;
        curl_easy_getinfo(attempt.curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
        total_ = total > 0 ? static_cast<std::int64_t>(total) : 0;
        return true;
    }

    // Whether the transfer goes on.
    bool bodyReceived(Attempt& attempt, const char* data, std::size_t size)
    {
        attempt.received += static_cast<std::int64_t>(size);
        if (attempt.received > rules_.sizeLimit) {
            attempt.failure = tooLarge();
            return false;
        }
        if (!attempt.taken)
            return true;  // of a redirect
        // Nothing may be thrown through libcurl.
        try {
            if (!sink_.write(data, size, attempt.failure))
                return false;
        } catch (const std::exception& error) {
            attempt.failure = QString::fromUtf8(error.what());
            return false;
        }
        if (watch_.progress)
            watch_.progress(attempt.received, total_);
        return true;
    }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    QString tooLarge() const
    {
        return "larger than " + QString::number(rules_.sizeLimit) + " bytes";
    }

    // The taken answer's address, else the latest running request's.
    const QString& urlUnderWay() const
    {
        if (taken_ != kNone)
            return attempts_[taken_]->url;
        for (auto attempt = attempts_.rbegin(); attempt != attempts_.rend(); ++attempt) {
            if ((*attempt)->state == Attempt::State::Running)
                return (*attempt)->url;
        }
        return attempts_.front()->candidate->url;
    }

    bool anyRunning() const
    {
        return std::any_of(attempts_.begin(), attempts_.end(),
                           [](const auto& a) { return a->state == Attempt::State::Running; });
    }

    bool anyWaiting() const
    {
        return std::any_of(attempts_.begin(), attempts_.end(),
                           [](const auto& a) { return a->state == Attempt::State::Waiting; });
    }

    // Until a transfer has something to do, or `wait` (above zero) has passed.
    void poll(Clock::duration wait)
    {
        const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(wait);
        curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(waitMs.count()) + 1, nullptr);
    }

    // False when no waiting candidate may be asked.
    bool startNext()
    {
        for (auto& attempt : attempts_) {
            if (attempt->state == Attempt::State::Waiting) {
                attempt->redirects = 0;
                ask(*attempt, attempt->candidate->url);
                if (attempt->state == Attempt::State::Running)
                    return true;
            }
        }
        return false;
    }

    void ask(Attempt& attempt, const QString& url)
    {
        stop(attempt);
        attempt.url = url;
        attempt.state = Attempt::State::Running;
        attempt.received = 0;
        attempt.failure.clear();
        attempt.taken = false;
        attempt.dropped = false;
        attempt.proxy.clear();
        if (!urlAllowed(url, attempt.candidate->hosts, rules_.plainHttpAllowed, attempt.failure)) {
            attempt.state = Attempt::State::Failed;
            return;
        }
        attempt.curl.reset(curl_easy_init());
        if (!attempt.curl) {
            attempt.failure = "out of memory";
            attempt.state = Attempt::State::Failed;
            return;
        }
        setUp(attempt);
        curl_multi_add_handle(multi_.get(), attempt.curl.get());
    }

    void setUp(Attempt& attempt);

    void stop(Attempt& attempt)
    {
        if (attempt.curl) {
            curl_multi_remove_handle(multi_.get(), attempt.curl.get());
            attempt.curl.reset();
        }
    }

    // Back to waiting, to be asked again should the one taken fail.
    void dropOthers()
    {
        if (taken_ == kNone)
            return;
        for (auto& attempt : attempts_) {
            if (attempt->index != taken_ && attempt->state == Attempt::State::Running) {
                stop(*attempt);
                attempt->state = Attempt::State::Waiting;
            }
        }
    }

    // True when its answer is the one taken, whole and good.
    bool ended(Attempt& attempt, CURLcode code)
    {
        long status = 0;
        curl_easy_getinfo(attempt.curl.get(), CURLINFO_RESPONSE_CODE, &status);
        if (attempt.dropped) {
            stop(attempt);
            attempt.state = Attempt::State::Waiting;
            return false;
        }
        if (code == CURLE_OK && isRedirect(status) && attempt.failure.isEmpty()) {
            followRedirect(attempt);
            return false;
        }
        if (code == CURLE_OK && attempt.taken && (!sink_.finish || sink_.finish(attempt.failure)))
            return true;
        if (attempt.failure.isEmpty())
            attempt.failure = code == CURLE_FILESIZE_EXCEEDED ? tooLarge()
                              : code == CURLE_OK ? "HTTP status " + QString::number(status)
                                                 : describe(code, attempt.errorText);
        giveUp(attempt);
        return false;
    }

    void followRedirect(Attempt& attempt)
    {
        char* location = nullptr;
        curl_easy_getinfo(attempt.curl.get(), CURLINFO_REDIRECT_URL, &location);
        if (!location) {
            attempt.failure = "redirect without a location";
        } else if (attempt.redirects >= kRedirectsAllowed) {
            attempt.failure = "too many redirects";
        } else {
            ++attempt.redirects;
            ask(attempt, QString::fromUtf8(location));
            return;
        }
        giveUp(attempt);
    }

    void giveUp(Attempt& attempt)
    {
        stop(attempt);
        attempt.state = Attempt::State::Failed;
        if (attempt.index == taken_) {
            taken_ = kNone;
            if (sink_.restart)
                sink_.restart();
        }
    }

    [[noreturn]] void fail() const
    {
        QString causes;
        for (const auto& attempt : attempts_) {
            if (attempt->state != Attempt::State::Failed)
                continue;
            causes += (causes.isEmpty() ? QString() : QStringLiteral("; ")) + attempt->url
                      + (attempt->proxy.isEmpty() ? QString() : " through proxy " + attempt->proxy)
                      + ": " + attempt->failure;
        }
        throw DriverInstallError(failure_, "fetch failed: " + causes);
    }

    const TransferRules& rules_;
    const AnswerSink& sink_;
    const DriverInstallError::Cause failure_;
    const DownloadWatch& watch_;
    std::unique_ptr<CURLM, MultiDeleter> multi_;
    std::unique_ptr<curl_slist, ListDeleter> connectTo_;
    std::vector<std::unique_ptr<Attempt>> attempts_;
    std::size_t taken_ = kNone;
    std::int64_t total_ = 0;
};

std::size_t receiveHeader(char* data, std::size_t, std::size_t size, void* context)
{
    auto& attempt = *static_cast<Attempt*>(context);
    const bool blankLine =
        (size == 2 && data[0] == '\r' && data[1] == '\n') || (size == 1 && data[0] == '\n');
    if (blankLine && !attempt.race->headersEnded(attempt))
        return 0;
    return size;
}

std::size_t receiveBody(char* data, std::size_t, std::size_t size, void* context)
{
    auto& attempt = *static_cast<Attempt*>(context);
    return attempt.race->bodyReceived(attempt, data, size) ? size : 0;
}

// The environment's proxy where it names one, else the system's.
QString chooseProxy(CURL* curl, const QString& url)
{
    const QUrl parsed(url);
    const QString scheme = parsed.scheme();
    const QString host = parsed.host();
    if (!proxyVariable(scheme).isEmpty())
        return environmentProxy(url);
    const QString proxy = systemProxy(scheme, host);
    if (proxy.isEmpty())
        return {};
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.toUtf8().constData());
    return exemptFromProxy(host) ? QString() : shownProxy(proxy);
}

void Race::setUp(Attempt& attempt)
{
    CURL* curl = attempt.curl.get();
    curl_easy_setopt(curl, CURLOPT_URL, attempt.url.toUtf8().constData());
    curl_easy_setopt(curl, CURLOPT_PRIVATE, &attempt);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, rules_.plainHttpAllowed ? "http,https" : "https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!rules_.extraTrustedCertificates.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO,
                         rules_.extraTrustedCertificates.toUtf8().constData());
    askForServerChain(curl);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);  // each redirect is checked first
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (connectTo_)
        curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connectTo_.get());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectBoundSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     std::max(1L, static_cast<long>(rules_.stallLimit.count())));
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(rules_.sizeLimit));
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Zorvanti");
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, receiveHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &attempt);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, receiveBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &attempt);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, attempt.errorText);
    attempt.errorText[0] = '\0';
    attempt.proxy = chooseProxy(curl, attempt.url);
}

}  // namespace

bool urlAllowed(const QString& url, const QStringList& hosts, bool plainHttpAllowed,
                QString& problem)
{
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme();
    if (!parsed.isValid() || parsed.host().isEmpty())
        problem = QStringLiteral("not a valid URL");
    else if (scheme != QLatin1String("https")
             && !(plainHttpAllowed && scheme == QLatin1String("http")))
        problem = QStringLiteral("not HTTPS");
    else if (!parsed.userInfo().isEmpty())
        problem = QStringLiteral("a URL with a user name");
    else if (!hosts.contains(parsed.host()))
        problem = "host " + parsed.host() + " is not a download host of the driver";
    else
        return true;
    return false;
}

TakenAnswer fetchFirstAnswer(const std::vector<Candidate>& candidates, const TransferRules& rules,
                             const AnswerSink& sink, DriverInstallError::Cause failure,
                             const DownloadWatch& watch)
{
    initialiseCurl();
    return Race(candidates, rules, sink, failure, watch).run();
}

QString environmentProxy(const QString& url)
{
    const QUrl parsed(url);
    const QString proxy = proxyVariable(parsed.scheme());
    if (proxy.isEmpty() || exemptFromProxy(parsed.host()))
        return {};
    return shownProxy(proxy);
}

}  // namespace driver_install
