// SPDX-License-Identifier: GPL-3.0-or-later
// A driver fetch as others see it while it runs, and a way to cancel it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <QString>

namespace driver_install {

struct FetchProgress {
    QString browser;   // "131.0.6778.85"
    QString product;   // "Google Chrome" or "Chromium"
    QString platform;  // "linux64"
    std::atomic<std::int64_t> received{0};
    std::atomic<std::int64_t> total{0};  // 0 while unknown
    std::atomic<bool> cancelled{false};  // set by the observer, or by the program's end
    std::atomic<bool> ended{false};      // set by the fetch, last
};

class FetchObserver {
public:
    virtual ~FetchObserver() = default;
    // Called on the fetching thread as the fetch starts; must not block.
    virtual void fetchStarted(std::shared_ptr<FetchProgress> progress) = 0;
};

// The observer of every later fetch, or none. Not owned.
void setFetchObserver(FetchObserver* observer);
FetchObserver* fetchObserver();

}  // namespace driver_install
