// A driver fetch as others see it while it runs: what is fetched, how far it is, and a way to
// cancel it. The program installs one observer that shows it; the fetch runs on a thread of its
// own, so the thread that waits for it (the GUI thread, too) is never held by the network.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace webdriver {

struct FetchProgress {
    std::string what;  // e.g. "chromedriver 131.0.6778.85 (linux64)"
    std::atomic<std::int64_t> received{0};
    std::atomic<std::int64_t> total{0};  // 0 while unknown
    std::atomic<bool> cancelled{false};  // set by the observer
    std::atomic<bool> ended{false};      // set by the fetch, last
};

class FetchObserver {
public:
    virtual ~FetchObserver() = default;
    // Called on the thread that waits for the fetch, as it starts; must not block. `progress`
    // lives as long as anyone holds it.
    virtual void fetchStarted(std::shared_ptr<FetchProgress> progress) = 0;
};

// The observer of every fetch from now on (none: fetches are only waited for). Not owned.
void setFetchObserver(FetchObserver* observer);
FetchObserver* fetchObserver();

}  // namespace webdriver
