#include "driver_install/fetch_progress.h"

namespace webdriver {

namespace {

std::atomic<FetchObserver*> observer{nullptr};

}  // namespace

void setFetchObserver(FetchObserver* newObserver)
{
    observer = newObserver;
}

FetchObserver* fetchObserver()
{
    return observer;
}

}  // namespace webdriver
