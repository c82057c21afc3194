// SPDX-License-Identifier: GPL-3.0-or-later
// One download over HTTPS, raced over the places that publish the same file.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <QString>
#include <QStringList>

#include "driver_install/driver_install_error.h"

namespace driver_install {

struct TransferRules {
    std::int64_t sizeLimit = 0;     // bytes, of the answer
    bool plainHttpAllowed = false;  // stand-ins only
    // Stand-ins only: CURLOPT_CONNECT_TO entries, and extra trusted certificates.
    QStringList connectTo;
    QString extraTrustedCertificates;
    // A transfer that brings less than a byte a second for this long is given up; at least 1 s.
    std::chrono::seconds stallLimit{60};
    // While a request has no answer, the next source is asked after this long.
    std::chrono::milliseconds nextSourceAfter{300};
};

// An address, and the only hosts its answer and redirects may come from.
struct Candidate {
    QString url;
    QStringList hosts;
};

struct DownloadWatch {
    // Of the answer taken; `total` is 0 while unknown.
    std::function<void(std::int64_t received, std::int64_t total)> progress;
    const std::atomic<bool>* cancelled = nullptr;
};

// `write` and `finish` answer false, with `problem` saying why, to give the answer up.
struct AnswerSink {
    std::function<void()> restart;  // the answer so far failed; another follows
    std::function<bool(const char* data, std::size_t size, QString& problem)> write;
    std::function<bool(QString& problem)> finish;  // whether the whole answer is good
};

// Whether the URL may be fetched from those hosts; false, with `problem` saying why, when not.
bool urlAllowed(const QString& url, const QStringList& hosts, bool plainHttpAllowed,
                QString& problem);

// Which candidate answered, and its address after redirects.
struct TakenAnswer {
    std::size_t candidate = 0;
    QString url;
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
QString environmentProxy(const QString& url);

}  // namespace driver_install
