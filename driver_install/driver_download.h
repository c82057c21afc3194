// Fetching a driver's release file or zip over the network: HTTPS with the server's certificate
// checked, from the named hosts only, each redirect checked the same way, no larger than a limit.
// One request is raced over the places that publish the same file.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "driver_install/driver_install_error.h"

namespace driver_install {

// What holds for every request of a fetch, wherever it goes.
struct TransferRules {
    std::int64_t sizeLimit = 0;     // bytes, of the answer
    bool plainHttpAllowed = false;  // only for a stand-in on this machine
    // Stand-ins only: "HOST:PORT:127.0.0.1:PORT", a name served on this machine, as
    // CURLOPT_CONNECT_TO takes it; and a file of certificates trusted besides the system's.
    std::vector<std::string> connectTo;
    std::string extraTrustedCertificates;
};

// One place that may answer a request: its address, and the only hosts its answer and any
// redirect may come from.
struct Candidate {
    std::string url;
    std::vector<std::string> hosts;
};

struct DownloadWatch {
    // Bytes received so far and the whole (0 while unknown), of the answer taken.
    std::function<void(std::int64_t received, std::int64_t total)> progress;
    const std::atomic<bool>* cancelled = nullptr;
};

// Where the answer that is taken goes.
struct AnswerSink {
    std::function<void()> restart;  // the answer taken so far failed; another one follows
    std::function<void(const char* data, std::size_t size)> write;  // throws to give it up
    std::function<std::string()> finish;  // why the whole answer is no good; empty when it is
};

// Why the URL may not be fetched from those hosts; empty when it may.
std::string urlRefusal(const std::string& url, const std::vector<std::string>& hosts,
                       bool plainHttpAllowed);

// The answer that was taken: whose, and the address it came from after any redirects.
struct TakenAnswer {
    std::size_t candidate = 0;
    std::string url;
};

// Asks the first candidate; when it has not answered (a 200's status line and headers) within
// 2 s, or has failed, the next one starts beside it, and so on. The first to answer is taken and
// the others are cancelled; should it fail before its answer is whole, those not yet failed are
// asked again. Returns the answer whose body `sink` got. Throws DriverInstallError(`failure`)
// "fetch failed: {url}: {error}" with one such part, "; " between them, for each candidate tried
// ("{url} through proxy {proxy}" where one was used), or DriverInstallError(Cancelled)
// "fetch cancelled: {url}", the address being asked.
TakenAnswer fetchFirstAnswer(const std::vector<Candidate>& candidates, const TransferRules& rules,
                             const AnswerSink& sink, DriverInstallError::Cause failure,
                             const DownloadWatch& watch = {});

// The proxy libcurl takes for the URL from https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY
// (http_proxy for http://), no_proxy and NO_PROXY, as "scheme://host:port"; empty when none is set
// for it.
std::string environmentProxy(const std::string& url);

}  // namespace driver_install
