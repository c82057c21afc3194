// SPDX-License-Identifier: GPL-3.0-or-later
// One download over HTTPS, raced over the places that publish the same file.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "driver_install/driver_install_error.h"

namespace driver_install {

struct TransferRules {
    std::int64_t sizeLimit = 0;     // bytes, of the answer
    bool plainHttpAllowed = false;  // stand-ins only
    // Stand-ins only: CURLOPT_CONNECT_TO entries, and extra trusted certificates.
    std::vector<std::string> connectTo;
    std::string extraTrustedCertificates;
    // A transfer that brings less than a byte a second for this long is given up; at least 1 s.
    std::chrono::seconds stallLimit{60};
    // While a request has no answer, the next source is asked after this long.
    std::chrono::milliseconds nextSourceAfter{300};
};

// An address, and the only hosts its answer and redirects may come from.
struct Candidate {
    std::string url;
    std::vector<std::string> hosts;
};

struct DownloadWatch {
    // Of the answer taken; `total` is 0 while unknown.
    std::function<void(std::int64_t received, std::int64_t total)> progress;
    const std::atomic<bool>* cancelled = nullptr;
};

struct AnswerSink {
    std::function<void()> restart;  // the answer so far failed; another follows
    std::function<void(const char* data, std::size_t size)> write;  // throws to give it up
    std::function<std::string()> finish;  // why the whole answer is no good; empty when it is
};

// Why the URL may not be fetched from those hosts; empty when it may.
std::string urlRefusal(const std::string& url, const std::vector<std::string>& hosts,
                       bool plainHttpAllowed);

// Which candidate answered, and its address after redirects.
struct TakenAnswer {
    std::size_t candidate = 0;
    std::string url;
};

// Asks the candidates in turn, the next 0.3 s after the last or once all asked have failed; the
// first 200 goes to `sink`; should it fail, those not failed are asked again. Throws
// DriverInstallError(`failure`) "fetch failed: URL: error; ..." for each candidate tried, or
// (Cancelled) "fetch cancelled: URL".
TakenAnswer fetchFirstAnswer(const std::vector<Candidate>& candidates, const TransferRules& rules,
                             const AnswerSink& sink, DriverInstallError::Cause failure,
                             const DownloadWatch& watch = {});

// The proxy libcurl takes for the URL from the environment, as "scheme://host:port" without
// the user name and password it may carry; empty when none.
std::string environmentProxy(const std::string& url);

}  // namespace driver_install
