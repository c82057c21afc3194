// Fetching a driver's release file or zip over the network: HTTPS with the certificate checked,
// from the named hosts only, each redirect checked the same way, no larger than a limit.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace webdriver {

struct DownloadRules {
    std::vector<std::string> hosts;  // the only hosts an answer or a redirect may come from
    bool plainHttpAllowed = false;   // only for a stand-in on this machine
    std::int64_t sizeLimit = 0;      // bytes
};

struct DownloadWatch {
    // Bytes received so far and the whole (0 while unknown), from the downloading thread.
    std::function<void(std::int64_t received, std::int64_t total)> progress;
    const std::atomic<bool>* cancelled = nullptr;
};

// Why the URL may not be fetched under the rules; empty when it may.
std::string urlRefusal(const std::string& url, const DownloadRules& rules);

// Fetches the URL and hands the body to `sink` piece by piece. Throws
// WebDriverError(kDriverStartFailure, "fetch failed: {url}: {error}") on any failure, a cancel
// included ("fetch cancelled: {url}").
void download(const std::string& url, const DownloadRules& rules,
              const std::function<void(const char* data, std::size_t size)>& sink,
              const DownloadWatch& watch = {});

// The whole body as text, for the small release files.
std::string downloadText(const std::string& url, const DownloadRules& rules,
                         const DownloadWatch& watch = {});

}  // namespace webdriver
